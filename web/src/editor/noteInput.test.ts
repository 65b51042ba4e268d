import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../api/fake'
import type { NoteEditor } from './noteEditor'
import { stubTextLayout } from './testing/layout'

stubTextLayout()

let fake: FakeHost
let editor: NoteEditor
let locked = false

beforeEach(async () => {
  vi.resetModules()
  locked = false
  fake = (await import('../api/fake')).installFakeHost()
  fake.signIn()
})
afterEach(async () => {
  editor?.destroy()
  document.body.innerHTML = ''
  ;(await import('../api/bridge')).useBridge(null)
})

async function editorWith(doc: string, cursor = doc.length, head = cursor) {
  const { createNoteEditor } = await import('./noteEditor')
  const { noteInputHandlers } = await import('./noteInput')
  const host = document.createElement('div')
  document.body.append(host)
  const input = noteInputHandlers({ isProtected: () => locked, noteId: () => 'note-1', setDropping: () => {} })
  editor = createNoteEditor(host, { doc, live: false, placeholder: '', label: 'Текст заметки', ...input })
  editor.setSelectionRange(cursor, head)
  return input
}

function clipboard(items: { html?: string; text?: string; files?: File[] }): ClipboardEvent {
  const event = new Event('paste', { cancelable: true }) as ClipboardEvent
  const files = items.files ?? []
  Object.defineProperty(event, 'clipboardData', {
    value: { getData: (t: string) => (t === 'text/html' ? (items.html ?? '') : t === 'text/plain' ? (items.text ?? '') : ''), files },
  })
  return event
}
const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init })
const png = () => new File([new Uint8Array([1])], 'image.png', { type: 'image/png' })

describe('the paste order', () => {
  it('HTML becomes Markdown; a table is set off by blank lines', async () => {
    const input = await editorWith('before')
    const event = clipboard({ html: '<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>', text: 'a\tb\n1\t2' })
    expect(input.onPaste!(event, editor)).toBe(true)
    expect(event.defaultPrevented).toBe(true)
    expect(editor.value).toMatch(/^before\n\n\| a/)
  })

  it('inside a fence, or after Ctrl+Shift+V, the editor pastes the plain text itself', async () => {
    const input = await editorWith('```\n')
    expect(input.onPaste!(clipboard({ html: '<b>x</b>', text: 'x' }), editor)).toBe(false)
    const plain = await editorWith('text ')
    plain.onKeydown!(key({ key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true }), editor)
    expect(plain.onPaste!(clipboard({ html: '<b>x</b>', text: 'x' }), editor)).toBe(false)
    // The mark lasts for one paste only.
    expect(plain.onPaste!(clipboard({ html: '<b>x</b>', text: 'x' }), editor)).toBe(true)
  })

  it('files with HTML and text leave the text to the editor and upload nothing; files alone are uploaded', async () => {
    const input = await editorWith('слово')
    expect(input.onPaste!(clipboard({ html: '<p>слово</p>', text: 'слово', files: [png()] }), editor)).toBe(false)
    expect(fake.callsOf('add_file')).toHaveLength(0)
    expect(input.onPaste!(clipboard({ files: [png()] }), editor)).toBe(true)
    await vi.waitFor(() => expect(editor.value).toMatch(/^слово\n\n!\[Снимок .*\.png\]\(https:\/\/velmar-f\.invalid\/.*\)\n$/))
    expect(fake.callsOf('add_file')).toHaveLength(1)
  })

  it("an empty clipboard attaches the host's picture as a dropped one is; with none the note stays", async () => {
    const input = await editorWith('слово')
    const empty = clipboard({})
    expect(input.onPaste!(empty, editor)).toBe(true)
    expect(empty.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(fake.callsOf('plugin:clipboard|read_image')).toHaveLength(1))
    expect(fake.callsOf('add_file')).toHaveLength(0)
    expect(editor.value).toBe('слово')

    fake.shell.clipboardImage = new Uint8Array([0x89, 0x50, 0x4e, 0x47])
    expect(input.onPaste!(clipboard({}), editor)).toBe(true)
    await vi.waitFor(() => expect(editor.value).toMatch(/^слово\n\n!\[Снимок .*\.png\]\(https:\/\/velmar-f\.invalid\/.*\)\n$/))
    const [added] = fake.callsOf('add_file')
    expect([...(added.args as Uint8Array)]).toEqual([0x89, 0x50, 0x4e, 0x47])
  })

  it('a protected note takes no paste and no keys', async () => {
    const input = await editorWith('- a')
    locked = true
    expect(input.onPaste!(clipboard({ files: [png()] }), editor)).toBe(false)
    expect(input.onKeydown!(key({ key: 'b', code: 'KeyB', ctrlKey: true }), editor)).toBe(false)
    expect(input.onKeydown!(key({ key: 'Enter' }), editor)).toBe(false)
    expect(editor.value).toBe('- a')
  })
})

describe('keys', () => {
  it.each([
    [{ key: 'Enter' }, '- a', 3, '- a\n- '],
    [{ key: 'Tab' }, 'ab', 1, 'a  b'],
    [{ key: 'Tab', shiftKey: true }, ' b', 1, 'b'],
    [{ key: 'и', code: 'KeyB', ctrlKey: true }, 'w', 1, 'w**жирный**'],
    [{ key: 'l', code: 'KeyL', metaKey: true }, '', 0, '[текст](url)'],
  ])('%j on %j', async (init, doc, at, after) => {
    const input = await editorWith(doc, at)
    const event = key(init)
    expect(input.onKeydown!(event, editor)).toBe(true)
    expect(event.defaultPrevented).toBe(true)
    expect(editor.value).toBe(after)
  })

  it.each([
    ['a bullet', '- пункт', '- пункт\n- '],
    ['a number', '3. пункт', '3. пункт\n4. '],
    ['a task', '- [x] задача', '- [x] задача\n- [ ] '],
    ['an empty item ended', '- ', ''],
  ])('Enter after %s in the middle of a long list changes its line alone', async (_what, line, after) => {
    const above = Array.from({ length: 250 }, (_, i) => `- пункт ${i}\n`).join('')
    const below = Array.from({ length: 250 }, (_, i) => `\n- пункт ${i + 250}`).join('')
    const input = await editorWith(above + line + below, above.length + line.length)
    const whole = vi.spyOn(editor.view.state.doc, 'toString')
    expect(input.onKeydown!(key({ key: 'Enter' }), editor)).toBe(true)
    expect(whole).not.toHaveBeenCalled()
    expect(editor.value).toBe(above + after + below)
    expect(editor.selectionStart).toBe(above.length + after.length)
  })

  it('leaves Enter outside lists, while composing, and with modifiers to the editor', async () => {
    const input = await editorWith('plain')
    expect(input.onKeydown!(key({ key: 'Enter' }), editor)).toBe(false)
    const list = await editorWith('- a')
    expect(list.onKeydown!(key({ key: 'Enter', isComposing: true }), editor)).toBe(false)
    expect(list.onKeydown!(key({ key: 'Enter', altKey: true }), editor)).toBe(false)
    expect(list.onKeydown!(key({ key: 'b', code: 'KeyB', ctrlKey: true, altKey: true }), editor)).toBe(false)
    expect(editor.value).toBe('- a')
  })
})
