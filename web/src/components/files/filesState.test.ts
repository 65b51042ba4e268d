import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { blankNode, installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import { ROLE } from '../../api/constants'
import type { FileHit, LocalNode } from '../../api/types'
import { appStore, hideToast, loadNodes } from '../../stores/app'
import { uiSettings } from '../../stores/settings'
import { createFilesView, type FilesView } from './filesState'
import { fileIndexState, runFileIndex, stopFileIndex } from './viewerParts'

vi.mock('./viewerParts', async (original) => ({
  ...(await original<typeof import('./viewerParts')>()),
  runFileIndex: vi.fn(),
  stopFileIndex: vi.fn(),
}))

let fake: FakeHost
let view: FilesView

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await nextTick()
}

function file(id: string, name: string, extra: Partial<LocalNode> = {}): LocalNode {
  return blankNode({ id, name, role: ROLE.resource, content: name, size: 10, created_timestamp: 1000, base_ts: 1, ...extra })
}

const titles = () => view.order.value.map((f) => f.title)
const calls = (name: string) => fake.callsOf(name).map((c) => c.args)

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  fake = installFakeHost()
  fake.signIn()
  appStore.local = false
  hideToast()
  fake.db.put(blankNode({ id: 'note', name: 'Заметка', role: ROLE.document, content: '' }))
  fake.db.put(blankNode({ id: 'att', name: ' ATTACHMENTS ', role: ROLE.category }))
  fake.db.put(file('a', 'alpha.txt', { created_timestamp: 3000, parent_id: 'note' }))
  fake.db.put(file('b', 'beta.pdf', { created_timestamp: 2000, parent_id: 'note' }))
  fake.db.put(file('c', 'gamma.png', { created_timestamp: 1000, metadata: { filetype: 'image/png' } }))
  await loadNodes()
  Object.assign(uiSettings, { filesSort: 'date', filesDir: 'desc', filesGroup: 'none' })
  fileIndexState.value = null
  vi.mocked(runFileIndex).mockClear()
  vi.mocked(stopFileIndex).mockClear()
  view = createFilesView()
  view.start()
  await flush()
})

afterEach(() => {
  view.dispose()
  vi.useRealTimers()
  useBridge(null)
})

describe('content search', () => {
  it('waits 180 ms after the last change, sends from two trimmed characters, and starts the index', async () => {
    view.s.query = ' b '
    await flush()
    vi.advanceTimersByTime(500)
    expect(calls('search_file_text')).toEqual([])
    expect(runFileIndex).toHaveBeenCalledTimes(1) // on mount only
    view.s.query = ' bz'
    await flush()
    vi.advanceTimersByTime(100)
    view.s.query = ' be '
    await flush()
    vi.advanceTimersByTime(179)
    expect(calls('search_file_text')).toEqual([])
    vi.advanceTimersByTime(1)
    await flush()
    expect(calls('search_file_text')).toEqual([{ query: 'be', limit: 200 }])
    expect(runFileIndex).toHaveBeenCalledTimes(3)
  })

  it('keeps only the newest answer and drops one in flight when the text gets short', async () => {
    const answers: Array<(hits: FileHit[]) => void> = []
    fake.handle('search_file_text', () => new Promise<FileHit[]>((done) => answers.push(done)))
    const hit = (id: string): FileHit => ({ id, loc: 0, kind: 'none', snippet: '' })
    view.s.query = 'zz'
    await flush()
    vi.advanceTimersByTime(180)
    view.s.query = 'zzz'
    await flush()
    vi.advanceTimersByTime(180)
    await flush()
    answers[1]([hit('b')])
    await flush()
    answers[0]([hit('a')])
    await flush()
    expect(view.s.hits.map((h) => h.id)).toEqual(['b'])

    view.s.query = 'zzzz'
    await flush()
    vi.advanceTimersByTime(180)
    await flush()
    view.s.query = 'z'
    await flush()
    answers[2]([hit('c')])
    await flush()
    expect(view.s.hits).toEqual([])
  })

  it('shows name matches in sort order, then content-only hits in hit order, and reruns when the index moves', async () => {
    let hits: FileHit[] = [
      { id: 'c', loc: 0, kind: 'none', snippet: '' },
      { id: 'a', loc: 2, kind: 'line', snippet: '\u0001ta\u0002' },
      { id: 'b', loc: 7, kind: 'page', snippet: '' },
    ]
    fake.handle('search_file_text', () => hits)
    view.s.query = 'ta'
    await flush()
    vi.advanceTimersByTime(180)
    await flush()
    // "beta.pdf" matches by name; the others only by content, in hit order against their date order.
    expect(titles()).toEqual(['beta.pdf', 'gamma.png', 'alpha.txt'])
    expect(view.listMode.value).toBe(true)
    view.s.previewId = 'b'
    expect(view.preview.value?.startAt).toEqual(hits[2])

    hits = []
    fileIndexState.value = { total: 3, done: 1, empty: 0, waiting: 0, pdf: null }
    await flush()
    expect(calls('search_file_text')).toHaveLength(2)
    expect(titles()).toEqual(['beta.pdf'])
  })

  it('clears the hits on a failure', async () => {
    fake.handle('search_file_text', () => [{ id: 'c', loc: 0, kind: 'none', snippet: '' }])
    view.s.query = 'gam'
    await flush()
    vi.advanceTimersByTime(180)
    await flush()
    expect(view.s.hits).toHaveLength(1)
    fake.fail('search_file_text', 'index is busy')
    view.s.query = 'gamm'
    await flush()
    vi.advanceTimersByTime(180)
    await flush()
    expect(view.s.hits).toEqual([])
  })
})

describe('the usage map', () => {
  it('is fetched 250 ms after the last node change, and a failure keeps the old map', async () => {
    expect(calls('file_usage')).toHaveLength(1)
    // As the host: a change moves the note's stamp on, and the list shows it.
    Object.assign(fake.db.get('note')!, { content: 'https://velmar-f.invalid/a', updated_timestamp: fake.db.now() })
    await loadNodes()
    await flush()
    vi.advanceTimersByTime(100)
    fake.db.get('note')!.updated_timestamp = fake.db.now()
    await loadNodes()
    await flush()
    vi.advanceTimersByTime(249)
    expect(calls('file_usage')).toHaveLength(1)
    vi.advanceTimersByTime(1)
    await flush()
    expect(calls('file_usage')).toHaveLength(2)
    expect(view.s.usage).toEqual({ a: ['note'] })

    fake.fail('file_usage', 'database is locked')
    await view.loadUsage()
    expect(view.s.usage).toEqual({ a: ['note'] })
  })

  it('stops the index driver when the view goes away', () => {
    view.dispose()
    expect(stopFileIndex).toHaveBeenCalledTimes(1)
  })
})

describe('selection', () => {
  it('Shift ranges follow the shown order across groups', async () => {
    uiSettings.filesGroup = 'kind'
    fake.db.get('c')!.size = 100 // the picture group comes first, by size
    await loadNodes()
    await flush()
    expect(titles()).toEqual(['gamma.png', 'alpha.txt', 'beta.pdf'])
    view.toggle('c', false)
    view.toggle('a', true)
    expect([...view.s.selected].sort()).toEqual(['a', 'c'])
    view.toggle('b', true)
    expect([...view.s.selected].sort()).toEqual(['a', 'b', 'c'])

    // Files that are no longer shown leave the selection.
    view.s.chip = 'images'
    await flush()
    expect([...view.s.selected]).toEqual(['c'])
  })
})

describe('actions', () => {
  it('opens a name after 240 ms, and a double click renames instead', async () => {
    const [alpha] = view.order.value
    view.clickName(alpha)
    vi.advanceTimersByTime(239)
    expect(view.s.previewId).toBeNull()
    view.startRename(alpha)
    vi.advanceTimersByTime(500)
    expect([view.s.previewId, view.s.renamingId, view.s.draft]).toEqual([null, 'a', 'alpha.txt'])

    view.clickName(alpha)
    vi.advanceTimersByTime(240)
    expect(view.s.previewId).toBe('a')
  })

  it('renames with the stored name cut to 50 bytes and the whole name in content; a failure is said', async () => {
    const [alpha] = view.order.value
    view.startRename(alpha)
    view.s.draft = '  ' + 'Ж'.repeat(30) + '.txt '
    await view.commitRename()
    expect(calls('update_node')).toEqual([{ id: 'a', patch: { name: 'Ж'.repeat(25), content: 'Ж'.repeat(30) + '.txt' } }])

    fake.fail('update_node', 'database is locked')
    view.startRename(view.order.value[1])
    view.s.draft = 'новое.pdf'
    await view.commitRename()
    expect(appStore.toast).toMatchObject({ error: true, text: 'Не удалось переименовать: база заметок занята: повторите чуть позже.\n(database is locked)' })
  })

  it('stops a batch delete at the first failure and says how far it got', async () => {
    fake.handle('delete_node', ({ id }) => {
      if (id === 'b') throw 'database is locked'
      return fake.db.delete(id as string)
    })
    await view.deleteFiles(['a', 'b', 'c'])
    expect(calls('delete_node')).toEqual([{ id: 'a' }, { id: 'b' }])
    expect(appStore.toast).toMatchObject({ error: true, text: 'Удалено 1 из 3: база заметок занята: повторите чуть позже.\n(database is locked)' })
    expect(appStore.nodes.some((n) => n.id === 'a')).toBe(false)
  })

  it('deletes in order and reports the count', async () => {
    await view.deleteFiles(['a', 'c'])
    expect(calls('delete_node')).toEqual([{ id: 'a' }, { id: 'c' }])
    expect(appStore.toast?.text).toBe('Удалено файлов: 2')
    await view.deleteFiles(['b'])
    expect(appStore.toast?.text).toBe('Файл удалён')
  })

  it('moves into the attachments node and undoes one file at a time back to its parent', async () => {
    fake.db.get('c')!.parent_id = 'att'
    await loadNodes()
    await flush()
    view.selectAll()
    expect([view.attachmentsName.value, view.toAttachments.value.map((f) => f.file.id)]).toEqual(['ATTACHMENTS', ['a', 'b']])
    await view.moveToAttachments()
    expect(calls('move_files')).toEqual([{ ids: ['a', 'b'], parentId: 'att' }])
    expect(appStore.toast?.text).toBe('Перенесено в «ATTACHMENTS»: 2 файла')
    expect(view.s.selected.size).toBe(0)
    await appStore.toast!.undo!()
    expect(calls('move_files').slice(1)).toEqual([
      { ids: ['a'], parentId: 'note' },
      { ids: ['b'], parentId: 'note' },
    ])
    expect(appStore.toast).toBeNull()
  })

  it('after a rename plan, offers an undo with the same items and captions flag', async () => {
    fake.handle('rename_undo', () => ({ files: 1, notes: 0 }))
    const items = [{ file_id: 'a', old: 'alpha.txt', new: 'Заметка 1.txt', note_id: 'note', note_name: 'Заметка', notes: 1 }]
    view.selectAll()
    view.openPlan()
    expect(view.s.planIds).toEqual(['a', 'b', 'c'])
    await view.planDone({ items, alts: false, files: 1, notes: 0 })
    expect([view.s.planIds, view.s.selected.size, appStore.toast?.text]).toEqual([null, 0, 'Переименовано: 1 файл'])
    await appStore.toast!.undo!()
    expect(calls('rename_undo')).toEqual([{ items, alts: false }])
    expect(appStore.toast).toBeNull()
  })

  it('saves the selected files in shown order to the chosen folder, and says what failed', async () => {
    fake.handle('save_files', ({ ids }) => (ids as string[]).map((id) => `/home/anna/out/${id}`))
    fake.shell.answers.open.push('/home/anna/out', null, '/home/anna/out')
    view.toggle('c', false)
    view.toggle('a', false)
    await view.saveToFolder()
    expect(fake.shell.dialogs.at(-1)?.args).toMatchObject({ title: 'Сохранить файлы в папку', directory: true })
    expect(calls('save_files')).toEqual([{ ids: ['a', 'c'], dir: '/home/anna/out' }])
    expect(appStore.toast?.text).toBe('Сохранено файлов: 2')

    await view.saveToFolder() // cancelled in the dialog
    expect(calls('save_files')).toHaveLength(1)
    fake.fail('save_files', 'Permission denied (os error 13)')
    await view.saveToFolder()
    expect(appStore.toast).toMatchObject({
      error: true,
      text: 'Не удалось сохранить: нет прав на запись: выберите другую папку.\n(Permission denied (os error 13))',
    })
    expect(view.s.busy).toBe(false)
  })

  it('uploads into the attachments node and counts what was added', async () => {
    await view.upload([new File([new Uint8Array([137, 80, 78, 71])], 'схема.png', { type: 'image/png' })])
    const [call] = fake.callsOf('add_file')
    expect(call.headers['x-parent']).toBe('att')
    expect(appStore.toast?.text).toBe('Добавлено: 1 файл. Они уйдут на сервер при синхронизации.')
    expect(view.s.busy).toBe(false)
  })
})
