import { history, undo } from '@codemirror/commands'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { EditorState, type TransactionSpec } from '@codemirror/state'
import type { WidgetType } from '@codemirror/view'
import { describe, expect, it } from 'vitest'
import { blockField, blockReplacements } from './blocks'
import { scanBlocks, type BlockScan } from './blockScan'

const NOTE = [
  '# Заметка',
  '',
  '| a | b |',
  '| - | - |',
  '| 1 | 2 |',
  '',
  '```mermaid',
  'flowchart LR',
  '  A --> B',
  '```',
  '',
  'Текст $x$ и ещё.',
  '',
  '$$',
  'x^2',
  '$$',
  '',
  '```js',
  'const a = 1',
  '```',
  '',
  '- пункт',
  '  ```mermaid',
  '  graph TD',
  '  ```',
  '',
  '> | c | d |',
  '> | - | - |',
  '',
  '| e | f |',
  '| - | - |',
  '| 3 | 4 |',
  '',
  '$$',
  'y',
  '$$',
  'конец',
].join('\n')

const at = (doc: string, text: string) => {
  const found = doc.indexOf(text)
  if (found < 0) throw new Error(`no ${text} in the note`)
  return found
}

type Edit = (doc: string) => TransactionSpec

/** What a scan holds, without the tree it was read from. */
const shape = ({ tables, diagrams, marks }: BlockScan) => ({ tables, diagrams, marks })

/** The replacements of the field against those of a full scan: the same ranges and kinds, each widget equal. */
function sameReplacements(state: EditorState, focused: boolean) {
  const { decorations, look } = state.field(blockField)
  const mine: Array<{ from: number; to: number; widget: WidgetType }> = []
  decorations.between(0, state.doc.length, (from, to, d) => void mine.push({ from, to, widget: d.spec.widget }))
  const full = blockReplacements(state, focused, look).map((r) => ({ from: r.from, to: r.to, widget: r.value.spec.widget as WidgetType }))
  const order = (list: typeof mine) => list.sort((a, b) => a.from - b.from || a.to - b.to)
  const [a, b] = [order(mine), order(full)]
  expect(a.map((r) => [r.from, r.to, r.widget.constructor.name])).toEqual(b.map((r) => [r.from, r.to, r.widget.constructor.name]))
  expect(a.filter((r, i) => !r.widget.eq(b[i].widget))).toEqual([])
}

function editor(doc: string) {
  let state = EditorState.create({ doc, extensions: [markdown({ base: markdownLanguage }), history(), blockField] })
  const check = () => {
    expect(shape(state.field(blockField).scan)).toEqual(shape(scanBlocks(state)))
    sameReplacements(state, false)
    const fresh = EditorState.create({ doc: state.doc.toString(), extensions: [markdown({ base: markdownLanguage })] })
    expect(shape(state.field(blockField).scan)).toEqual(shape(scanBlocks(fresh)))
  }
  return {
    get state() {
      return state
    },
    apply(spec: TransactionSpec) {
      state = state.update({ ...spec, userEvent: 'input' }).state
      check()
    },
    undo() {
      expect(undo({ state, dispatch: (tr) => (state = tr.state) })).toBe(true)
      check()
    },
  }
}

const insertAt = (text: string, insert: string, shift = 0): Edit => (doc) => ({ changes: { from: at(doc, text) + shift, insert } })
const deleteFrom = (from: string, to: string): Edit => (doc) => ({ changes: { from: at(doc, from), to: at(doc, to) } })

describe('the block scan after a change', () => {
  it.each<[string, Edit[]]>([
    ['typing inside a diagram', [insertAt('flowchart', 'ж'), insertAt('A --> B', '\n  B --> C', 7)]],
    ['typing inside a code block', [insertAt('const a', '$$\n'), insertAt('const a', '| x | y |\n| - | - |\n')]],
    ['typing around a fence', [insertAt('```js', 'перед\n'), insertAt('- пункт', 'после\n')]],
    ['opening a fence that takes everything below', [insertAt('Текст $x$', '```\n'), insertAt('Текст $x$', 'a')]],
    ['opening and then closing a fence', [insertAt('# Заметка', '\n~~~\n', 9), insertAt('Текст $x$', '~~~\n')]],
    ['closing a mermaid block early', [insertAt('  A --> B', '```\n')]],
    ['a "$$" line that pairs everything below anew', [insertAt('Текст $x$', '$$\n'), insertAt('конец', '\n$$', 5)]],
    ['turning a line into "$$" and back', [insertAt('x^2', ' $$ '), deleteFrom(' $$ ', 'x^2')]],
    ['a table grown and broken', [insertAt('| 1 | 2 |', '\n| 5 | 6 |', 9), insertAt('| - | - |', 'x')]],
    ['a paragraph turned into a table', [insertAt('Текст $x$', '| p | q |\n| - | - |\n')]],
    ['a paragraph glued to a table', [deleteFrom('\n\n| e | f |', '| e | f |')]],
    ['deleting across blocks', [deleteFrom('| 1 | 2 |', 'x^2'), deleteFrom('const a', '> | c')]],
    ['deleting everything', [(doc) => ({ changes: { from: 0, to: doc.length } }), insertAt('', '$$\na\n$$\n')]],
    ['a list taking an indented fence', [deleteFrom('- пункт', '  ```mermaid'), insertAt('  ```mermaid', '- пункт\n')]],
    ['two places at once', [(doc) => ({ changes: [{ from: at(doc, 'x^2'), insert: '$$\n' }, { from: at(doc, 'конец'), insert: '```\n' }] })]],
  ])('%s equals a scan of the whole text, and so does undoing it', (_name, edits) => {
    const ed = editor(NOTE)
    for (const edit of edits) ed.apply(edit(ed.state.doc.toString()))
    for (let i = 0; i < edits.length; i++) ed.undo()
    expect(ed.state.doc.toString()).toBe(NOTE)
  })

  it('equals a scan of the whole text over a long run of random edits', () => {
    const pieces = ['```', '```mermaid\ngraph TD\nA\n', '$$', '\n', '\n\n', '| a | b |\n| - | - |\n', '- ', '> ', '    ', 'x', '~~~\n', '$$\nz\n$$\n']
    let seed = 7
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n)
    const ed = editor(NOTE)
    for (let step = 0; step < 400; step++) {
      const length = ed.state.doc.length
      const from = random(length + 1)
      const changes = random(3) === 0 ? { from, to: Math.min(length, from + random(40)) } : { from, insert: pieces[random(pieces.length)] }
      ed.apply({ changes })
      if (random(10) === 0) ed.undo()
    }
  })

  it('keeps the scan while only the selection moves', () => {
    const ed = editor(NOTE)
    const scan = ed.state.field(blockField).scan
    ed.apply({ selection: { anchor: at(NOTE, 'x^2') } })
    expect(ed.state.field(blockField).scan).toBe(scan)
  })
})
