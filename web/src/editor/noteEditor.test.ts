import { undo } from '@codemirror/commands'
import { afterEach, describe, expect, it } from 'vitest'
import { createNoteEditor, linkAddressAt, minimalChange, type NoteEditor } from './noteEditor'
import { stubTextLayout } from './testing/layout'

stubTextLayout()

const made: NoteEditor[] = []
function editorWith(doc: string, changes: string[] = []): NoteEditor {
  const host = document.createElement('div')
  document.body.append(host)
  const editor = createNoteEditor(host, { doc, live: false, placeholder: '', label: 'Текст заметки', onChange: (t) => changes.push(t.toString()) })
  made.push(editor)
  return editor
}
afterEach(() => {
  for (const e of made.splice(0)) e.destroy()
  document.body.innerHTML = ''
})

describe('the minimal change', () => {
  it.each([
    ['abc', 'abc', null],
    ['abc', 'abXc', { from: 2, to: 2, insert: 'X' }],
    ['aaa', 'aa', { from: 2, to: 3, insert: '' }],
    ['abab', 'ab', { from: 2, to: 4, insert: '' }],
    ['x', 'xyx', { from: 1, to: 1, insert: 'yx' }],
    ['hello world', 'hello, world', { from: 5, to: 5, insert: ',' }],
  ])('%j to %j', (from, to, change) => {
    expect(minimalChange(from, to)).toEqual(change)
    if (change) expect(from.slice(0, change.from) + change.insert + from.slice(change.to)).toBe(to)
  })
})

describe('the note editor', () => {
  it('applies a change record as one undoable edit and reports the text', () => {
    const changes: string[] = []
    const editor = editorWith('one two', changes)
    editor.apply({ text: 'one **two**', start: 6, end: 9 })
    expect(editor.value).toBe('one **two**')
    expect([editor.selectionStart, editor.selectionEnd]).toEqual([6, 9])
    expect(changes).toEqual(['one **two**'])
    undo(editor.view)
    expect(editor.value).toBe('one two')
  })

  it('text set from outside is not reported; with reset, undo never reaches the previous note', () => {
    const changes: string[] = []
    const editor = editorWith('first', changes)
    editor.apply({ text: 'first!', start: 6, end: 6 })
    editor.setText('second note', true)
    expect(undo(editor.view)).toBe(false)
    expect(editor.value).toBe('second note')
    editor.setText('second note, synced', false)
    expect(changes).toEqual(['first!'])
  })

  it('read-only swallows Enter and blocks copying', () => {
    const editor = editorWith('a')
    editor.setReadOnly(true)
    expect(editor.view.dom.classList.contains('cm-locked')).toBe(true)
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    editor.view.contentDOM.dispatchEvent(enter)
    expect(editor.value).toBe('a')
    const copy = new Event('copy', { bubbles: true, cancelable: true })
    editor.view.contentDOM.dispatchEvent(copy)
    expect(copy.defaultPrevented).toBe(true)
    editor.setReadOnly(false)
    expect(editor.view.dom.classList.contains('cm-locked')).toBe(false)
  })

  it('read-only for viewing swallows typing but still lets the text be copied', () => {
    const editor = editorWith('a')
    editor.setReadOnly(true, true)
    expect(editor.readOnly).toBe(true)
    expect(editor.view.state.readOnly).toBe(true)
    expect(editor.view.dom.classList.contains('cm-locked')).toBe(false)
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    editor.view.contentDOM.dispatchEvent(enter)
    expect(editor.value).toBe('a')
    const copy = new Event('copy', { bubbles: true, cancelable: true })
    editor.view.contentDOM.dispatchEvent(copy)
    expect(copy.defaultPrevented).toBe(false)
    editor.setReadOnly(true, false)
    expect(editor.view.dom.classList.contains('cm-locked')).toBe(true)
  })

  it('finds the address of the link under a position', () => {
    const editor = editorWith('see [site](https://a.example/x) and <https://b.example> or none')
    const state = editor.view.state
    expect(linkAddressAt(state, 6)).toBe('https://a.example/x')
    expect(linkAddressAt(state, 40)).toBe('https://b.example')
    expect(linkAddressAt(state, 60)).toBeNull()
  })

  it.each([
    ['a link whose text holds an address', '[see https://decoy.example](https://a.example/x)', 2, 'https://a.example/x'],
    ['a picture whose description holds one', '![from https://decoy.example/p.png](https://a.example/p.png)', 3, 'https://a.example/p.png'],
    ['a reference link', '[text][ref]\n\n[ref]: https://a.example', 2, null],
  ])('takes the address after the brackets: %s', (_, text, at, address) => {
    expect(linkAddressAt(editorWith(text).view.state, at)).toBe(address)
  })
})
