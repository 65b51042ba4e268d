import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../api/fake'

let fake: FakeHost

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../api/fake')).installFakeHost()
  fake.signIn()
})
afterEach(async () => {
  vi.useRealTimers()
  ;(await import('../api/bridge')).useBridge(null)
})

/** A file whose size is stated without holding the bytes, for the limit. */
function sized(name: string, size: number, type = 'application/pdf'): File {
  const file = new File(['x'], name, { type })
  Object.defineProperty(file, 'size', { value: size })
  return file
}

describe('upload names', () => {
  it.each([
    ['image.png', 'image/png', 0, 'Снимок 2026-03-03 09-05-07.png'],
    ['image.png', 'image/png', 1, 'Снимок 2026-03-03 09-05-07 (2).png'],
    ['IMAGE (3).JPG', '', 0, 'Снимок 2026-03-03 09-05-07.jpg'],
    ['', 'image/webp', 2, 'Снимок 2026-03-03 09-05-07 (3).webp'],
    ['', '', 0, 'Снимок 2026-03-03 09-05-07.png'],
    ['image.heic', 'image/jpeg', 0, 'Снимок 2026-03-03 09-05-07.jpg'],
    ['Отчёт.pdf', 'application/pdf', 4, 'Отчёт.pdf'],
    ['images.png', 'image/png', 0, 'images.png'],
  ])('%j (%s, file %i) is stored as %j', async (name, mime, index, stored) => {
    const { uploadName } = await import('./files')
    expect(uploadName(name, mime, new Date(2026, 2, 3, 9, 5, 7), index)).toBe(stored)
  })

  it('keeps a name in NFC', async () => {
    const { uploadName } = await import('./files')
    expect(uploadName('Ёлка.txt'.normalize('NFD'), 'text/plain', new Date(), 0)).toBe('Ёлка.txt'.normalize('NFC'))
  })
})

describe('uploading files', () => {
  it('refuses a file over 20,000,000 bytes before any command and sends one of exactly that size', async () => {
    const { uploadFiles } = await import('./files')
    const { appStore } = await import('../stores/app')
    const links = await uploadFiles([sized('big.pdf', 20_000_001), sized('fits.pdf', 20_000_000)], 'note-1')
    expect(fake.callsOf('add_file')).toHaveLength(1)
    expect(fake.callsOf('add_file')[0].headers['x-name']).toBeDefined()
    expect(links).toHaveLength(1)
    expect(links[0]).toMatch(/^\[fits\.pdf\]\(https:\/\/velmar-f\.invalid\//)
    expect(appStore.toast?.text).toBe('«big.pdf» больше 20 МБ, сервер такие файлы не принимает')
  })

  it('names two pasted pictures from one moment and links them as pictures; reloads the nodes once', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 2, 3, 9, 5, 7))
    const { uploadFiles } = await import('./files')
    const png = () => new File([new Uint8Array([1, 2, 3])], 'image.png', { type: 'image/png' })
    const links = await uploadFiles([png(), png()], null)
    expect(links.map((l) => l.replace(/\]\(.*$/, ']'))).toEqual(['![Снимок 2026-03-03 09-05-07.png]', '![Снимок 2026-03-03 09-05-07 (2).png]'])
    expect(fake.callsOf('list_nodes')).toHaveLength(1)
  })

  it("shows one toast per failure with the file's own name, raises the storage prompt, and goes on", async () => {
    const { uploadFiles } = await import('./files')
    const { appStore } = await import('../stores/app')
    fake.fail('add_file', 'the address of the file storage is not set', 1)
    const links = await uploadFiles([sized('a.pdf', 10), sized('b.pdf', 10)], null)
    expect(appStore.storagePrompt).toBe(true)
    expect(links).toHaveLength(1)
    fake.fail('add_file', 'database error: database or disk is full', 1)
    await uploadFiles([sized('d.pdf', 10)], null)
    expect(appStore.toast?.text).toBe('Не удалось добавить «d.pdf»: на диске нет места: освободите место и повторите.\n(database or disk is full)')
    fake.fail('add_file', 'unsupported file type', 1)
    await uploadFiles([sized('c.exe', 10)], null)
    expect(appStore.toast?.text).toMatch(/^«c\.exe»: такой тип файла сервер не принимает/)
  })
})

// A second computer of the account: the bytes are on the server and the storage's address unknown.
describe('a download that needs the storage address', () => {
  it.each([
    ['opening with the system', async (node: import('../api').LocalNode) => (await import('./files')).openFileWithSystem(node)],
    ['a preview', async (node: import('../api').LocalNode) => (await import('./files')).fileObjectUrl(node).catch(() => '')],
  ])('%s brings up the storage form', async (_, open) => {
    const { appStore } = await import('../stores/app')
    const node = { id: 'f1', updated_timestamp: 1, content: '', name: 'a.pdf' } as unknown as import('../api').LocalNode
    fake.fail('open_file', 'the address of the file storage is not set', 1)
    fake.fail('file_data', 'the address of the file storage is not set', 1)
    expect(appStore.storagePrompt).toBe(false)
    await open(node)
    expect(appStore.storagePrompt).toBe(true)
  })
})

describe('uploading files to the local storage', () => {
  beforeEach(async () => {
    fake.locks.local = { pin: '123456', fails: 0, until: 0 }
    await (await import('../api')).api.createLocal('Аня')
    ;(await import('../stores/settings')).switchProfile(true)
  })

  it('keeps types and sizes the server would refuse, and names its own bound without a server', async () => {
    const { uploadFiles } = await import('./files')
    const { appStore } = await import('../stores/app')
    const files = [
      sized('a.odt', 10, ''),
      sized('notes.md', 10, 'text/markdown'),
      sized('letter.rtf', 10, 'application/rtf'),
      sized('film.mkv', 20_000_001, ''),
    ]
    const links = await uploadFiles(files, null)
    expect(links).toHaveLength(4)
    expect(appStore.toast).toBeNull()

    await uploadFiles([sized('huge.mkv', 100_000_001, '')], null)
    expect(fake.callsOf('add_file')).toHaveLength(4)
    expect(appStore.toast?.text).toBe('«huge.mkv» больше 100 МБ: в локальное хранилище добавляются файлы до 100 МБ')
    expect(appStore.toast?.text).not.toMatch(/сервер/)
  })
})

describe('note links', () => {
  it('scrolls to anchors, ignores a malformed one, and sends only web and mail addresses to the opener', async () => {
    const { openNoteLink } = await import('./files')
    const target = document.createElement('h2')
    target.id = 'Раздел 1'
    target.scrollIntoView = vi.fn()
    document.body.append(target)
    openNoteLink('#%D0%A0%D0%B0%D0%B7%D0%B4%D0%B5%D0%BB%201')
    expect(target.scrollIntoView).toHaveBeenCalledOnce()
    expect(() => openNoteLink('#%E0%A4%A')).not.toThrow()
    for (const address of ['https://a.example', 'MAILTO:x@y.z', 'javascript:alert(1)', 'file:///etc/passwd', 'tel:1']) openNoteLink(address)
    await Promise.resolve()
    expect(fake.callsOf('plugin:opener|open_url').map((c) => (c.args as Record<string, unknown>).url)).toEqual(['https://a.example', 'MAILTO:x@y.z'])
    target.remove()
  })

  it('a placeholder of a file no longer in the list shows an error', async () => {
    const { openNoteLink } = await import('./files')
    const { appStore } = await import('../stores/app')
    openNoteLink('https://velmar-f.invalid/gone')
    expect(appStore.toast).toMatchObject({ text: 'Этот файл уже удалён из заметки', error: true })
  })
})

describe('opening a file with the system', () => {
  const refusal = 'this type of file is not opened directly: it could be a program'

  it('shows a file the host will not open in its folder, only after a warning the user accepts', async () => {
    const { openFileWithSystem } = await import('./files')
    const { appStore } = await import('../stores/app')
    const added = (await fake.invoke('add_file', new Uint8Array([1]), { headers: { 'x-name': 'tool.bat' } })) as { node: import('../api').LocalNode }
    const file = added.node
    fake.fail('open_file', refusal)
    fake.shell.answers.message.push(false)
    await openFileWithSystem(file)
    expect(fake.shell.dialogs.at(-1)?.args).toMatchObject({ kind: 'warning', buttons: { ok: 'Показать в папке', cancel: 'Отмена' } })
    expect(String(fake.shell.dialogs.at(-1)?.args.message)).toContain('может оказаться программой')
    expect(fake.callsOf('place_file')).toHaveLength(0)
    expect(fake.shell.revealed).toEqual([])

    fake.fail('open_file', refusal)
    await openFileWithSystem(file)
    expect(fake.callsOf('place_file').map((c) => c.args)).toEqual([{ id: file.id }])
    expect(fake.shell.revealed).toEqual([`/run/user/1000/velmar-files/${file.id}/file`])
    expect(appStore.toast).toBeNull()
  })

  it('tells any other failure in a toast, without the warning', async () => {
    const { openFileWithSystem } = await import('./files')
    const { appStore } = await import('../stores/app')
    const added = (await fake.invoke('add_file', new Uint8Array([1]), { headers: { 'x-name': 'a.pdf' } })) as { node: import('../api').LocalNode }
    fake.fail('open_file', 'disk full')
    await openFileWithSystem(added.node)
    expect(fake.shell.dialogs).toEqual([])
    expect(appStore.toast?.text).toMatch(/^Не удалось открыть файл: на диске нет места.*\n.*disk full/s)
  })
})
