import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, watch } from 'vue'
import { installFakeHost, syncReport, type FakeHost, type NodeDb } from '../api/fake'
import { EVENTS } from '../api/constants'
import { ROLE } from '../api/constants'
import type { LocalNode, NodeRole, SyncReport } from '../api/types'
import { favMark } from '../lib/lists'
import { now } from '../lib/time'
import {
  appStore,
  applyReport,
  clearSelection,
  createAndOpen,
  deleteMany,
  deleteOne,
  expanded,
  favoriteIds,
  favoriteSelection,
  favoritesSettled,
  toggleFavorite,
  isFavorite,
  listenSync,
  loadNodes,
  moveMany,
  moveOne,
  nodeById,
  pickRange,
  removeTagEverywhere,
  renameNode,
  renameTagEverywhere,
  resetSession,
  resolveId,
  runSync,
  scheduleSync,
  selection,
  selectNode,
  setPaused,
  showFiles,
  requestSignOut,
  signOut,
  unsentText,
  startSession,
  syncStatus,
  tagCounts,
  togglePick,
  togglePin,
  viewKey,
} from './app'
import { reloadSettingsForTests, SERVER_KEY, setNoteWidthOf, uiSettings } from './settings'

const SERVER = 'https://notes.example.org'
let fake: FakeHost
let db: NodeDb

function make(name: string, role: NodeRole, parent: string | null = null, more: Partial<LocalNode> = {}): LocalNode {
  const node = db.create({ name, role, parent_id: parent })
  Object.assign(node, more)
  return node
}

const report = syncReport

async function signIn(server = SERVER): Promise<void> {
  db = fake.signIn('anna', server)
  startSession({ id: 'u-anna', username: 'anna' }, server, false)
}

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-12-16T09:00:00Z') })
  fake = installFakeHost()
  localStorage.clear()
  reloadSettingsForTests()
  resetSession()
  now.value = Date.now()
  Object.assign(appStore, { serverUrl: '', paused: false, offline: false, syncing: false, lastSyncAt: null, toast: null })
  await signIn()
})

afterEach(async () => {
  resetSession()
  await favoritesSettled()
  vi.clearAllTimers()
  vi.useRealTimers()
})

describe('sync scheduling', () => {
  it('turns ten edits within five seconds into one sync five seconds after the last', async () => {
    const note = make('a', ROLE.document)
    await loadNodes()
    for (let i = 0; i < 10; i++) {
      await renameNode(note.id, `a${i}`)
      await vi.advanceTimersByTimeAsync(400)
    }
    await vi.advanceTimersByTimeAsync(4500)
    expect(fake.callsOf('sync_now')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(600)
    expect(fake.callsOf('sync_now')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(fake.callsOf('sync_now')).toHaveLength(1)
  })

  it.each([
    ['the interval is manual', () => void (uiSettings.syncEvery = 0)],
    ['the storage is local', () => void (appStore.local = true)],
    ['sync is paused', () => void (appStore.paused = true)],
  ])('schedules no sync when %s', async (_, arrange) => {
    arrange()
    scheduleSync()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(fake.callsOf('sync_now')).toHaveLength(0)
  })

  it.each([
    ['there is no user', () => void (appStore.user = null)],
    ['the storage is local', () => void (appStore.local = true)],
    ['sync is paused', () => void (appStore.paused = true)],
  ])('runs no sync when %s', async (_, arrange) => {
    arrange()
    await runSync()
    expect(fake.callsOf('sync_now')).toHaveLength(0)
  })

  // The host's own sync at start is under way: its outcome is what the status shows.
  it('takes a sync already running on the host for no failure', async () => {
    fake.fail('sync_now', 'a sync is already running', 1)
    const call = runSync()
    await vi.advanceTimersByTimeAsync(2000)
    await call
    expect(fake.callsOf('sync_now')).toHaveLength(2)
    expect(appStore.syncError).toBeNull()
    expect(syncStatus.value.beacon).not.toBe('error')
    fake.fail('sync_now', 'server returned 502: request failed', 1)
    await runSync()
    expect(appStore.offline).toBe(false)
    expect(syncStatus.value).toMatchObject({
      label: 'Ошибка синхронизации',
      detail: 'Сервер заметок временно недоступен (ответ 502). Попробуйте позже.',
    })
  })

  it('never runs two syncs at once', async () => {
    fake.latency = 100
    const first = runSync()
    await runSync()
    await vi.advanceTimersByTimeAsync(1000)
    await first
    expect(fake.callsOf('sync_now')).toHaveLength(1)
    expect(appStore.syncing).toBe(false)
  })

  it('tells the host before it pauses, and syncs at once on resume', async () => {
    fake.fail('set_sync_paused', 'database error: database or disk is full', 1)
    await setPaused(true)
    expect(appStore.paused).toBe(false)
    expect(appStore.toast).toMatchObject({ text: 'На диске нет места: освободите место и повторите.\n(database or disk is full)', error: true })
    await setPaused(true)
    expect(appStore.paused).toBe(true)
    expect(fake.syncPaused).toBe(true)
    await setPaused(false)
    expect(fake.callsOf('sync_now')).toHaveLength(1)
  })

  it.each([
    ['error sending request for url (https://notes.example.org/api)', true],
    ['server returned 500: internal error', false],
  ])('a sync failing with %j sets offline: %s', async (text, offline) => {
    fake.nextSync = text
    await runSync()
    expect(appStore.syncError).toBe(text)
    expect(appStore.offline).toBe(offline)
  })
})

describe('sync reports', () => {
  const conflict = { kind: 'both_modified' as const, node_id: 'n1', name: 'План', copy_id: 'copy-1' }

  it('gives the same note conflicting in two syncs two distinct notices', async () => {
    fake.nextSync = report({ conflicts: [conflict] })
    await runSync()
    await vi.advanceTimersByTimeAsync(1)
    fake.nextSync = report({ conflicts: [{ ...conflict, copy_id: 'copy-2' }] })
    await runSync()
    expect(appStore.notices).toHaveLength(2)
    expect(new Set(appStore.notices.map((n) => n.key)).size).toBe(2)
    expect(appStore.notices[0]).toMatchObject({
      text: '«План» изменили и здесь, и на сервере. Осталась версия сервера, ваша сохранена копией.',
      openId: 'copy-1',
    })
  })

  it('adds one notice per conflict when the report comes as the answer and as the event, and names the copy by its new id', async () => {
    const copy = make('План (копия)', ROLE.document)
    const local = copy.id
    db.replaceId(local, 'srv-copy')
    const sent = report({ conflicts: [{ ...conflict, copy_id: local }], replaced: [[local, 'srv-copy']] })
    fake.nextSync = sent
    await runSync()
    applyReport(structuredClone(sent))
    expect(appStore.notices).toHaveLength(1)
    expect(appStore.notices[0].openId).toBe('srv-copy')
    expect(nodeById(appStore.notices[0].openId)?.name).toBe('План (копия)')
  })

  it("takes a run the session's end cut short as a session error, with what it did before kept", async () => {
    fake.nextSync = report({ pushed_created: 2, stopped_by: 'server returned 401: invalid refresh token' })
    await runSync()
    expect(appStore.report?.pushed_created).toBe(2)
    expect(appStore.lastSyncAt).toBeNull()
    expect(syncStatus.value).toMatchObject({ label: 'Сессия истекла' })
    fake.nextSync = report()
    await runSync()
    expect(syncStatus.value.label).toBe('Всё синхронизировано')
  })

  it('words each kind of conflict', () => {
    applyReport(
      report({
        conflicts: [
          { kind: 'deleted_remotely', node_id: 'a', name: 'А', copy_id: null },
          { kind: 'edited_remotely_after_delete', node_id: 'b', name: 'Б', copy_id: null },
          { kind: 'access_lost', node_id: 'c', name: 'В', copy_id: 'kept-1' },
          { kind: 'view_only', node_id: 'd', name: 'Г', copy_id: 'kept-2' },
        ],
      }),
    )
    expect(appStore.notices.map((n) => n.text)).toEqual([
      '«А» удалили на сервере, но вы его правили. Заметка загружена на сервер заново.',
      'Вы удалили «Б», но на сервере её изменили. Заметка восстановлена.',
      'Доступ к «В» закрыт: владелец прекратил общий доступ или удалил её. Ваши неотправленные правки сохранены в заметке на верхнем уровне.',
      '«Г» открыта вам только для просмотра: правки не отправлены, они сохранены в заметке на верхнем уровне.',
    ])
    expect(appStore.notices[2].openId).toBe('kept-1')
  })

  it.each([
    ['deleted_remotely', ROLE.category, '«П» удалили на сервере, но вы её правили. Категория загружена на сервер заново.'],
    ['deleted_remotely', ROLE.workspace, '«П» удалили на сервере, но вы его правили. Воркспейс загружен на сервер заново.'],
    ['edited_remotely_after_delete', ROLE.workspace, 'Вы удалили «П», но на сервере его изменили. Воркспейс восстановлен.'],
    ['edited_remotely_after_delete', ROLE.category, 'Вы удалили «П», но на сервере её изменили. Категория восстановлена.'],
  ])('words a %s conflict of a folder of role %i by its gender', async (kind, role, text) => {
    const { conflictText } = await import('./app')
    expect(conflictText(kind, 'П', role)).toBe(text)
  })

  it('keeps a replaced note selected, favourite, recent and at its width under the new id', async () => {
    const note = make('Заметка', ROLE.document, null, { metadata: { fav: 5 } })
    const other = make('Другая', ROLE.document)
    const old = note.id // the fake's node takes the new id
    await loadNodes()
    selectNode(note.id)
    setNoteWidthOf(note.id, 'full')
    uiSettings.favorites = { 'https://other.example': [note.id, other.id] }
    expanded.set(note.id, false)
    fake.handle('sync_now', () => {
      db.replaceId(old, 'srv-1')
      return report({ replaced: [[old, 'srv-1']] })
    })
    await runSync()
    expect(appStore.selectedId).toBe('srv-1')
    expect(viewKey('srv-1')).toBe(old)
    expect(resolveId(old)).toBe('srv-1')
    expect(nodeById(old)?.id).toBe('srv-1')
    expect(favoriteIds.value).toEqual(['srv-1'])
    expect(uiSettings.recents[SERVER][0].id).toBe('srv-1')
    expect(uiSettings.noteWidth).toEqual({ 'srv-1': 'full' })
    expect(uiSettings.favorites['https://other.example']).toEqual(['srv-1', other.id])
    expect(expanded.get('srv-1')).toBe(false)
    const stored = JSON.parse(localStorage.getItem(SERVER_KEY)!)
    expect(stored.noteWidth).toEqual({ 'srv-1': 'full' })
  })

  it('follows a replacement that a background sync reports', async () => {
    listenSync()
    const note = make('Заметка', ROLE.document)
    await loadNodes()
    const old = note.id
    selectNode(old)
    db.replaceId(old, 'srv-2')
    fake.emit('sync-finished', report({ replaced: [[old, 'srv-2']] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(appStore.selectedId).toBe('srv-2')
    expect(resolveId(old)).toBe('srv-2')
    fake.emit('sync-failed', "network error: Couldn't connect to server")
    await vi.advanceTimersByTimeAsync(0)
    expect(appStore.offline).toBe(true)

    // The new notes going up are counted until the report arrives.
    appStore.offline = false
    fake.emit('sync-progress', { sent: 1200, total: 5000 })
    await vi.advanceTimersByTimeAsync(0)
    expect(syncStatus.value).toEqual({ beacon: 'syncing', label: 'Синхронизация…', detail: 'отправлено 1\u202f200 из 5\u202f000' })
    fake.emit('sync-finished', report({}))
    await vi.advanceTimersByTimeAsync(0)
    expect(appStore.syncProgress).toBeNull()
    expect(syncStatus.value.label).toBe('Всё синхронизировано')
  })

  it('moves the selection when the host answers the old id with the new node', async () => {
    const note = make('Заметка', ROLE.document)
    await loadNodes()
    selectNode(note.id)
    db.replaceId(note.id, 'srv-3')
    await loadNodes()
    expect(appStore.selectedId).toBe('srv-3')
    db.delete('srv-3')
    await loadNodes()
    expect(appStore.selectedId).toBeNull()
  })
})

describe('the list after a sync', () => {
  const lists = () => fake.callsOf('list_nodes').length

  it('fetches by id the rows a run that only pushed sent, and asks for no list', async () => {
    const note = make('Черновик', ROLE.document)
    await loadNodes()
    expect(nodeById(note.id)?.dirty).toBe(true)
    const before = lists()
    await runSync()
    expect(lists()).toBe(before)
    expect(fake.callsOf('get_node').map((c) => (c.args as { id: string }).id)).toContain(note.id)
    expect(nodeById(note.id)).toMatchObject({ dirty: false, base_ts: note.updated_timestamp })
    expect(appStore.pending).toBe(0)
  })

  it('reloads the list when a run sent more rows than this page holds unsent', async () => {
    await loadNodes()
    const unlisted = make('Импорт', ROLE.document)
    const before = lists()
    await runSync()
    expect(lists()).toBe(before + 1)
    expect(nodeById(unlisted.id)?.dirty).toBe(false)
  })

  it.each<[string, Partial<SyncReport>, number]>([
    ['the rows fetched by id', { pushed_created: 1, pushed_deleted: 1 }, 0],
    ['the list reloaded for a pull', { pushed_created: 1, pushed_deleted: 1, pulled_new: 1 }, 1],
  ])('follows a pushed note to the id the server gave it, and drops a row the run removed, with %s', async (_, counts, reloads) => {
    const note = make('Новая', ROLE.document)
    const gone = make('Удалённая', ROLE.document)
    await loadNodes()
    const local = note.id
    db.delete(gone.id)
    db.replaceId(local, 'srv-1')
    selectNode(local)
    fake.nextSync = report({ ...counts, replaced: [[local, 'srv-1']] })
    db.markSynced()
    const before = lists()
    // As the open note's pane reads it: an update that finds no node would close its editor.
    const shown: (string | undefined)[] = []
    const stop = watch(
      () => nodeById(appStore.selectedId)?.name,
      (name) => shown.push(name),
    )
    await runSync()
    await nextTick()
    stop()
    expect(shown).not.toContain(undefined)
    expect(lists() - before).toBe(reloads)
    expect(nodeById('srv-1')?.name).toBe('Новая')
    expect(appStore.nodes.map((n) => n.id)).not.toContain(gone.id)
    expect(appStore.selectedId).toBe('srv-1')
  })

  it.each<[string, Partial<SyncReport>, number]>([
    ['pulled rows, the report sent twice', { pulled_updated: 1 }, 1],
    ['a conflict', { conflicts: [{ kind: 'both_modified', node_id: 'x', name: 'x', copy_id: null }] }, 1],
    ['nothing done', {}, 0],
  ])('reloads the list once at most after %s', async (_, counts, reloads) => {
    listenSync()
    await loadNodes()
    const before = lists()
    fake.nextSync = report(counts)
    await runSync()
    await vi.advanceTimersByTimeAsync(1)
    expect(lists() - before).toBe(reloads)
  })

  it("applies the host's own sync, heard only as an event, and one that held the way of the page's call", async () => {
    listenSync()
    const note = make('Сервер', ROLE.document)
    await loadNodes()
    db.update(note.id, { name: 'С сервера' })
    fake.emit(EVENTS.syncFinished, report({ pulled_updated: 1 }))
    await vi.waitFor(() => expect(nodeById(note.id)?.name).toBe('С сервера'))
    // The host's sync runs while the page asks: its report comes as an event, the call fails.
    db.update(note.id, { name: 'Ещё раз' })
    fake.nextSync = 'a sync is already running'
    const call = runSync()
    fake.emit(EVENTS.syncFinished, report({ pulled_updated: 1 }))
    await call
    expect(nodeById(note.id)?.name).toBe('Ещё раз')
    expect(appStore.syncError).toBeNull()
  })

  it.each([
    ['its report', 'told', 1],
    ['no word of it', 'silent', 2],
    ['a pause meanwhile', 'paused', 1],
  ])("stays syncing while the host's own sync outlasts the page's call, then ends on %s", async (_case, end, calls) => {
    listenSync()
    const note = make('Сервер', ROLE.document)
    await loadNodes()
    db.update(note.id, { name: 'С сервера' })
    // The host's sync started first and is still running when the page asks.
    ;(fake as unknown as { syncing: boolean }).syncing = true
    const call = runSync()
    await vi.advanceTimersByTimeAsync(500)
    expect(appStore.syncing).toBe(true)
    expect(appStore.syncError).toBeNull()
    ;(fake as unknown as { syncing: boolean }).syncing = false
    if (end === 'paused') appStore.paused = true
    if (end === 'told') fake.emit(EVENTS.syncFinished, report({ pulled_updated: 1 }))
    else await vi.advanceTimersByTimeAsync(2000)
    await call
    expect(appStore.syncing).toBe(false)
    expect(fake.callsOf('sync_now')).toHaveLength(calls)
    if (end !== 'paused') expect(nodeById(note.id)?.name).toBe('С сервера')
    expect(appStore.syncError).toBeNull()
  })
})

describe('status line', () => {
  const rows: [string, () => void, string, string][] = [
    ['local', () => void (appStore.local = true), 'Только на этом компьютере', 'Локальное хранилище'],
    ['paused', () => void (appStore.paused = true), 'Синхронизация на паузе', 'Правки остаются на компьютере'],
    ['paused with changes', () => Object.assign(appStore, { paused: true, pending: 3 }), 'Синхронизация на паузе', '3 изменения не отправлены'],
    ['syncing', () => void (appStore.syncing = true), 'Синхронизация…', 'Ещё не синхронизировано'],
    ['offline', () => Object.assign(appStore, { offline: true, pending: 11 }), 'Нет связи с сервером', '11 изменений не отправлено'],
    [
      'session expired',
      () => void (appStore.syncError = 'server returned 401: unauthorized'),
      'Сессия истекла',
      'Войдите заново: заметки на компьютере сохранятся',
    ],
    [
      'sync error',
      () => void (appStore.syncError = 'server returned 500: could not connect to database'),
      'Ошибка синхронизации',
      'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(could not connect to database)',
    ],
    [
      'refused notes',
      () => void (appStore.report = report({ errors: ['upload "большой.pdf": server returned 413: request failed', 'y'] })),
      'Сервер не принял часть заметок',
      'Не удалось отправить файл «большой.pdf»: файл слишком большой для сервера.',
    ],
    [
      'pending',
      () => Object.assign(appStore, { pending: 1, lastSyncAt: Date.now() - 5 * 60_000 }),
      '1 изменение не отправлено',
      'Синхронизировано 5 минут назад',
    ],
    ['never synced', () => {}, 'Ещё не синхронизировано', ''],
    ['synced', () => void (appStore.lastSyncAt = Date.now()), 'Всё синхронизировано', 'Синхронизировано только что'],
    [
      'synced by hand',
      () => {
        appStore.lastSyncAt = Date.now()
        uiSettings.syncEvery = 0
      },
      'Всё синхронизировано',
      'Синхронизировано только что · вручную',
    ],
  ]
  it.each(rows)('%s', (_, arrange, label, detail) => {
    arrange()
    expect(syncStatus.value).toMatchObject({ label, detail })
  })

  it('groups tags without regard to case under the first form', async () => {
    make('a', ROLE.document, null, { tags: 'Work,дом' })
    make('b', ROLE.document, null, { tags: 'work' })
    make('c', ROLE.resource, null, { tags: 'work' })
    await loadNodes()
    expect(tagCounts.value).toEqual([
      { tag: 'Work', count: 2 },
      { tag: 'дом', count: 1 },
    ])
  })
})

describe('new notes', () => {
  it('follows the selection for the parent and drops an untouched note 800 ms after it is left', async () => {
    const category = make('Категория', ROLE.category)
    const sibling = make('Соседка', ROLE.document, category.id)
    await loadNodes()
    selectNode(sibling.id)
    const note = (await createAndOpen(ROLE.document))!
    expect(note).toMatchObject({ parent_id: category.id, name: 'Новая заметка', content: '', content_compiled: '' })
    expect(appStore.selectedId).toBe(note.id)
    expect(uiSettings.focusTitle).toBe(true)
    selectNode(sibling.id)
    await vi.advanceTimersByTimeAsync(700)
    selectNode(note.id) // back in time: kept
    await vi.advanceTimersByTimeAsync(1000)
    expect(db.get(note.id)).not.toBeNull()
    showFiles()
    await vi.advanceTimersByTimeAsync(800)
    expect(db.get(note.id)).toBeNull()
    expect(appStore.nodes.some((n) => n.id === note.id)).toBe(false)
  })

  it('drops an untouched new note when another is made right after it, and opens a closed folder for a new one', async () => {
    const category = make('Категория', ROLE.category)
    await loadNodes()
    expanded.set(category.id, false)
    const first = (await createAndOpen(ROLE.document, category.id))!
    expect(expanded.get(category.id)).toBe(true)
    const second = (await createAndOpen(ROLE.document))!
    expect(second.parent_id).toBe(category.id)
    await vi.advanceTimersByTimeAsync(800)
    expect(db.get(first.id)).toBeNull()
    expect(db.get(second.id)).not.toBeNull()
    expect(appStore.selectedId).toBe(second.id)
  })

  it('keeps a new note whose text changed', async () => {
    const note = (await createAndOpen(ROLE.document, null))!
    db.update(note.id, { content: 'что-то' })
    selectNode(null)
    await vi.advanceTimersByTimeAsync(1000)
    expect(db.get(note.id)).not.toBeNull()
  })

  it('puts a workspace under a selected team, else at the top, and syncs it later', async () => {
    const team = make('Команда', ROLE.team)
    await loadNodes()
    selectNode(team.id)
    expect((await createAndOpen(ROLE.workspace))!.parent_id).toBe(team.id)
    const note = make('n', ROLE.document)
    await loadNodes()
    selectNode(note.id)
    expect((await createAndOpen(ROLE.workspace))!).toMatchObject({ parent_id: null, name: 'Новый воркспейс' })
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.callsOf('sync_now')).toHaveLength(1)
  })
})

describe('node actions', () => {
  it('words a move with its undo, without the host prefix on failure', async () => {
    const a = make('Папка', ROLE.category)
    const note = make('Заметка', ROLE.document)
    await loadNodes()
    await moveOne(note.id, a.id)
    expect(appStore.toast?.text).toBe('«Заметка» перемещена в «Папка»')
    expect(expanded.get(a.id)).toBe(true)
    appStore.toast!.undo!()
    await vi.advanceTimersByTimeAsync(0)
    expect(db.get(note.id)!.parent_id).toBeNull()
    fake.fail('move_node', 'cannot move: the destination no longer exists', 1)
    await moveOne(note.id, a.id)
    expect(appStore.toast).toMatchObject({ text: 'Не удалось переместить: места назначения больше нет.', error: true })
    await moveOne(note.id, note.id) // refused silently
    expect(fake.callsOf('move_node')).toHaveLength(3)
  })

  it('reports two of three moved when the middle one fails, and undo moves back exactly those two', async () => {
    const home = make('Дом', ROLE.category)
    const target = make('Цель', ROLE.category)
    const notes = ['1', '2', '3'].map((n) => make(`Заметка ${n}`, ROLE.document, home.id))
    await loadNodes()
    fake.handle('move_node', ({ id, parentId }) => {
      if (id === notes[1].id && parentId === target.id) throw 'cannot move: locked'
      return db.move(id, parentId)
    })
    for (const n of notes) togglePick(n.id)
    await moveMany(selection.ids, target.id)
    expect(appStore.toast?.text).toBe('Перемещено: 2 из 3 → «Цель»')
    expect(selection.ids).toEqual([])
    const undo = appStore.toast!.undo!
    undo()
    await vi.advanceTimersByTimeAsync(0)
    const back = fake
      .callsOf('move_node')
      .slice(3)
      .map((c) => c.args)
    expect(back).toEqual([
      { id: notes[0].id, parentId: home.id },
      { id: notes[2].id, parentId: home.id },
    ])
    expect(notes.map((n) => db.get(n.id)!.parent_id)).toEqual([home.id, home.id, home.id])
    expect(appStore.toast).toBeNull()
  })

  it('refuses a move where nothing picked may go', async () => {
    const note = make('n', ROLE.document)
    const other = make('m', ROLE.document)
    await loadNodes()
    await moveMany([note.id], other.id)
    expect(appStore.toast).toMatchObject({ text: 'Сюда ничего из выбранного не переместить', error: true })
  })

  it('deletes the roots of a selection and counts them', async () => {
    const folder = make('Папка', ROLE.category)
    const inner = make('Внутри', ROLE.document, folder.id)
    const loose = make('Отдельно', ROLE.document)
    await loadNodes()
    await deleteMany([folder.id, inner.id, loose.id])
    expect(appStore.toast?.text).toBe('Удалено: 2 элемента.')
    const a = make('a', ROLE.document)
    const b = make('b', ROLE.document)
    await loadNodes()
    fake.fail('delete_node', 'database error: database is locked', 1)
    await deleteMany([a.id, b.id])
    expect(appStore.toast).toMatchObject({ text: 'Удалено 1 из 2: база заметок занята: повторите чуть позже.\n(database is locked)', error: true })
    const c = make('c', ROLE.document)
    await loadNodes()
    await deleteOne(c.id)
    expect(appStore.toast?.text).toBe('«c» удалена.')
    const w = make('Работа «черновики»', ROLE.workspace)
    await loadNodes()
    await deleteOne(w.id)
    expect(appStore.toast?.text).toBe('«Работа „черновики“» удалён.')
  })

  // Another user's folder shared for reading, with a note of theirs in it, and an own note.
  it('changes nothing shared for reading only, says why, and sends no command for it', async () => {
    const folder = make('Чужая папка', ROLE.workspace)
    const note = make('Чужая заметка', ROLE.document, folder.id)
    const own = make('Моя', ROLE.document)
    for (const shared of [folder, note]) Object.assign(shared, { user_id: 'u-olga', shared_level: 1 })
    await loadNodes()
    const refused = { text: 'Открыто вам только для просмотра: изменить может владелец.', error: true }
    const tries: Array<[string, () => Promise<unknown>]> = [
      ['rename', () => renameNode(note.id, 'Моё название')],
      ['pin', () => togglePin(note.id)],
      ['delete', () => deleteOne(note.id)],
      ['move out', () => moveOne(note.id, null)],
      ['move in', () => moveOne(own.id, folder.id)],
      ['new note inside', () => createAndOpen(ROLE.document, folder.id)],
    ]
    for (const [what, attempt] of tries) {
      appStore.toast = null
      await attempt()
      expect(appStore.toast, what).toMatchObject(refused)
    }
    await deleteMany([folder.id, own.id])
    expect(appStore.toast).toMatchObject({ text: `Удалено 1 из 2: ${refused.text}`, error: true })
    const sent = ['update_node', 'set_order', 'delete_node', 'move_node', 'create_node'].flatMap((name) => fake.callsOf(name))
    expect(sent.map((c) => [c.name, c.args])).toEqual([['delete_node', { id: own.id }]])
    expect(db.get(note.id)).toMatchObject({ name: 'Чужая заметка', parent_id: folder.id, order: null })
  })

  it('moves to the top level in words that agree with the node', async () => {
    const team = make('Команда', ROLE.team)
    const w = make('Проекты', ROLE.workspace, team.id)
    const note = make('Заметка', ROLE.document, w.id)
    await loadNodes()
    await moveOne(note.id, null)
    expect(appStore.toast?.text).toBe('«Заметка» перемещена на верхний уровень')
    await moveOne(w.id, null)
    expect(appStore.toast?.text).toBe('«Проекты» перемещён на верхний уровень')
  })

  it('picks a range of visible rows from the anchor', async () => {
    const folder = make('а папка', ROLE.category)
    const inside = make('б внутри', ROLE.document, folder.id)
    const after = make('в после', ROLE.document)
    await loadNodes()
    selectNode(folder.id)
    pickRange(after.id)
    expect(selection.ids).toEqual([folder.id, inside.id, after.id])
    clearSelection()
    expanded.set(folder.id, false)
    selectNode(folder.id)
    pickRange(after.id)
    expect(selection.ids).toEqual([folder.id, after.id])
  })

  it('words tag renames, merges and removals', async () => {
    make('a', ROLE.document, null, { tags: 'старый' })
    make('b', ROLE.document, null, { tags: 'старый,Новый' })
    await loadNodes()
    uiSettings.tagFilter = ['старый']
    await renameTagEverywhere('старый', ' #новый ')
    expect(appStore.toast?.text).toBe('Объединено: «старый» → «новый» в 2 заметках.')
    expect(appStore.toast?.undo).toBeNull()
    expect(uiSettings.tagFilter).toEqual(['новый'])
    make('c', ROLE.document, null, { tags: 'один' })
    await loadNodes()
    await renameTagEverywhere('один', 'два')
    expect(appStore.toast?.text).toBe('Переименовано: «один» → «два» в 1 заметке.')
    await removeTagEverywhere('новый')
    expect(appStore.toast?.text).toMatch(/^Тег «новый» удалён из \d+ замет(ки|ок)\.$/)
  })
})

describe('favourites', () => {
  it('stamps a batch in order, one after another, and unstamps it when all are favourites', async () => {
    const ids = ['a', 'b', 'c'].map((n) => make(n, ROLE.document).id)
    await loadNodes()
    for (const id of ids) togglePick(id)
    const t = Date.now()
    await favoriteSelection()
    expect(ids.map((id) => favMark(db.get(id)!.metadata))).toEqual([t, t + 1, t + 2])
    expect(favoriteIds.value).toEqual(ids)
    await favoriteSelection()
    expect(ids.map((id) => isFavorite(id))).toEqual([false, false, false])
    await vi.advanceTimersByTimeAsync(5000)
    expect(fake.callsOf('sync_now').length).toBeGreaterThan(0)
  })

  it('moves the older list into stamps, keeping an id whose stamp failed for the next session', async () => {
    const [a, b, c] = ['a', 'b', 'c'].map((n) => make(n, ROLE.document))
    uiSettings.favorites = { [SERVER]: [a.id, b.id, 'gone', c.id] }
    fake.handle('update_node', ({ id, patch }) => {
      if (id === b.id) throw 'database is locked'
      return db.update(id, patch)
    })
    const t = Date.now()
    await loadNodes()
    await favoritesSettled()
    expect([a, b, c].map((n) => favMark(db.get(n.id)!.metadata))).toEqual([t - 4, null, t - 4 + 3])
    expect(uiSettings.favorites[SERVER]).toEqual([b.id])
    expect(JSON.parse(localStorage.getItem(SERVER_KEY)!).favorites).toEqual({ [SERVER]: [b.id] })
    await loadNodes()
    await favoritesSettled()
    expect(fake.callsOf('update_node')).toHaveLength(3)
    // The next session tries the rest again.
    resetSession()
    vi.advanceTimersByTime(1000)
    fake.handle('update_node', ({ id, patch }) => db.update(id, patch))
    await signIn()
    await loadNodes()
    await favoritesSettled()
    expect(favMark(db.get(b.id)!.metadata)).not.toBeNull()
    expect(uiSettings.favorites).toEqual({})
    expect(favoriteIds.value).toEqual([a.id, c.id, b.id])
  })

  it("keeps this user's stars of others' nodes to this user, a view-only reader's too, and never shows the owner's", async () => {
    const mine = make('моя', ROLE.document, null, { user_id: 'u-anna', metadata: { fav: 5 } })
    const starredByOwner = make('чужая', ROLE.document, null, { user_id: 'u-bob', metadata: { fav: 7 } })
    const readOnly = make('только чтение', ROLE.document, null, { user_id: 'u-bob', shared_level: 1 })
    await loadNodes()
    expect(favoriteIds.value).toEqual([mine.id])
    expect(isFavorite(starredByOwner.id)).toBe(false)

    await toggleFavorite(readOnly.id)
    await toggleFavorite(starredByOwner.id)
    expect(favoriteIds.value).toEqual([mine.id, readOnly.id, starredByOwner.id])
    // The shared nodes are not written to: the owner's metadata stays as it was.
    expect(fake.callsOf('update_node')).toEqual([])
    expect(favMark(db.get(starredByOwner.id)!.metadata)).toBe(7)
    expect(JSON.parse(localStorage.getItem(SERVER_KEY)!).sharedFavorites[`${SERVER} u-anna`]).toMatchObject({
      [readOnly.id]: expect.any(Number),
    })

    await toggleFavorite(readOnly.id)
    expect(favoriteIds.value).toEqual([mine.id, starredByOwner.id])
  })

  it('uses the stored list only while no session is open', async () => {
    uiSettings.favorites = { local: ['x'] }
    expect(favoriteIds.value).toEqual([])
    appStore.serverUrl = ''
    expect(favoriteIds.value).toEqual(['x'])
  })
})

describe('signing out', () => {
  it('stops the backup timer, forgets the recents, logs out and keeps the address', async () => {
    const note = make('n', ROLE.document)
    await loadNodes()
    selectNode(note.id)
    appStore.lastSyncAt = 5
    await signOut()
    expect(fake.callsOf('logout')).toHaveLength(1)
    expect(uiSettings.recents).toEqual({})
    expect(appStore).toMatchObject({ user: null, nodes: [], selectedId: null, serverUrl: SERVER, lastSyncAt: 5, view: 'notes' })
  })

  it('forgets the ids the server replaced, so that the next session starts from its own', async () => {
    const note = make('n', ROLE.document)
    await loadNodes()
    const old = note.id
    db.replaceId(old, 'srv-9')
    fake.nextSync = report({ replaced: [[old, 'srv-9']] })
    await runSync()
    expect([resolveId(old), viewKey('srv-9')]).toEqual(['srv-9', old])
    await signOut()
    expect([resolveId(old), viewKey('srv-9')]).toEqual([old, 'srv-9'])
  })

  it('names the changes not yet sent and signs out only when the user chooses to', async () => {
    make('a', ROLE.document)
    make('b', ROLE.document)
    await loadNodes()
    fake.shell.answers.message.push(false)
    await requestSignOut()
    expect(fake.shell.dialogs.at(-1)?.args).toMatchObject({
      message: '2 изменения ещё не отправлены на сервер. Они останутся на этом компьютере и уйдут при следующем входе. Выйти?',
      buttons: { ok: 'Выйти', cancel: 'Остаться' },
    })
    expect(fake.callsOf('logout')).toHaveLength(0)
    expect(appStore.user).not.toBeNull()
    fake.shell.answers.message.push(true)
    await requestSignOut()
    expect(fake.callsOf('logout')).toHaveLength(1)
  })

  it('signs out without a question when everything is sent', async () => {
    await requestSignOut()
    expect(fake.shell.dialogs).toHaveLength(0)
    expect(fake.callsOf('logout')).toHaveLength(1)
  })

  it.each([
    [1, '1 изменение ещё не отправлено на сервер. Оно останется на этом компьютере и уйдёт при следующем входе. Выйти?'],
    [5, '5 изменений ещё не отправлено на сервер. Они останутся на этом компьютере и уйдут при следующем входе. Выйти?'],
    [22, '22 изменения ещё не отправлены на сервер. Они останутся на этом компьютере и уйдут при следующем входе. Выйти?'],
  ])('says %i changes in their plural form', (n, text) => {
    expect(unsentText(n)).toBe(text)
  })
})
