import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { afterEach, describe, expect, it } from 'vitest'
import { openFormulaPanel } from './panels'
import { stubTextLayout } from '../testing/layout'

stubTextLayout()

let view: EditorView
function viewOf(doc: string): EditorView {
  const parent = document.createElement('div')
  document.body.append(parent)
  view = new EditorView({ parent, state: EditorState.create({ doc }) })
  return view
}
afterEach(() => {
  view?.destroy()
  document.body.innerHTML = ''
})

const panel = () => document.querySelector<HTMLElement>('.mp')
const field = () => panel()!.querySelector<HTMLTextAreaElement>('.mp-field')!
const button = (text: string) => [...panel()!.querySelectorAll('button')].find((b) => b.textContent === text)!
const type = (text: string) => {
  field().value = text
  field().dispatchEvent(new Event('input'))
}
const anchor = new DOMRect(10, 10, 0, 10)

describe('the formula panel', () => {
  it('applies over the range it was opened on', () => {
    const v = viewOf('a $x$ b')
    openFormulaPanel(v, 2, 5, anchor)
    expect(document.getElementById('mp-css')).not.toBeNull()
    expect(field().value).toBe('x')
    type('y^2')
    button('Готово').click()
    expect(v.state.doc.toString()).toBe('a $y^2$ b')
    expect(panel()).toBeNull()
  })

  it('a panel whose formula was changed meanwhile writes nothing', () => {
    const v = viewOf('a $x$ b')
    openFormulaPanel(v, 2, 5, anchor)
    v.dispatch({ changes: { from: 3, to: 4, insert: 'z' } })
    type('y')
    button('Готово').click()
    expect(v.state.doc.toString()).toBe('a $z$ b')
  })

  it('cancelling a fresh formula puts the selected text back; a block answer keeps its lines', () => {
    const v = viewOf('$a+b$')
    openFormulaPanel(v, 0, 5, anchor, { from: 0, to: 5, replaced: 'a+b' })
    expect(field().selectionStart).toBe(0)
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(v.state.doc.toString()).toBe('a+b')

    const w = viewOf('$$\nx\n$$')
    openFormulaPanel(w, 0, w.state.doc.length, anchor)
    expect(panel()!.querySelector('.mp-title')!.textContent).toBe('Формула (блок)')
    type('x\ny')
    button('Готово').click()
    expect(w.state.doc.toString()).toBe('$$\nx\ny\n$$')
  })

  it('an empty or broken formula cannot be applied', () => {
    viewOf('$x$')
    openFormulaPanel(view, 0, 3, anchor)
    type('')
    expect(button('Готово').disabled).toBe(true)
    expect(panel()!.querySelector('.mp-preview')!.textContent).toBe('Введите формулу')
    type('\\frac{')
    expect(button('Готово').disabled).toBe(true)
    expect(panel()!.querySelector('.mp-preview')!.classList.contains('bad')).toBe(true)
    expect(panel()!.querySelector('.mp-preview')!.textContent).not.toMatch(/^KaTeX parse error/)
  })

  it('opening another panel closes the first', () => {
    viewOf('$a$ $b$')
    openFormulaPanel(view, 0, 3, anchor)
    openFormulaPanel(view, 4, 7, anchor)
    expect(document.querySelectorAll('.mp')).toHaveLength(1)
    expect(field().value).toBe('b')
  })
})
