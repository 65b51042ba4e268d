import { history, undo } from '@codemirror/commands'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { ensureSyntaxTree } from '@codemirror/language'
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

/** A scan of the whole text as far as `covered`: what a scan of a partial tree must hold. */
const upTo = (scan: BlockScan, covered: number) => ({
  ...scan,
  tables: scan.tables.filter((b) => b.to <= covered),
  diagrams: scan.diagrams.filter((b) => b.to <= covered),
})

/** The replacements of the field against those of a full scan before where the field's scan ends: the same ranges and kinds, each widget equal. */
function sameReplacements(state: EditorState, focused: boolean) {
  const { decorations, look, scan } = state.field(blockField)
  const inScan = (r: { to: number }) => r.to <= scan.covered
  const mine: Array<{ from: number; to: number; widget: WidgetType }> = []
  decorations.between(0, state.doc.length, (from, to, d) => void mine.push({ from, to, widget: d.spec.widget }))
  const full = blockReplacements(state, focused, look, upTo(scanBlocks(state), scan.covered))
    .map((r) => ({ from: r.from, to: r.to, widget: r.value.spec.widget as WidgetType }))
    .filter(inScan)
  const order = (list: typeof mine) => list.sort((a, b) => a.from - b.from || a.to - b.to)
  const [a, b] = [order(mine.filter(inScan)), order(full)]
  expect(a.map((r) => [r.from, r.to, r.widget.constructor.name])).toEqual(b.map((r) => [r.from, r.to, r.widget.constructor.name]))
  expect(a.filter((r, i) => !r.widget.eq(b[i].widget))).toEqual([])
}

function editor(doc: string) {
  let state = EditorState.create({ doc, extensions: [markdown({ base: markdownLanguage }), history(), blockField] })
  // The editor's parse may stop short of the end (a long text, or a slow machine): the field's
  // scan holds what a whole scan holds up to where its own ends, and reaches the end once the
  // parse does.
  const check = () => {
    const scan = state.field(blockField).scan
    expect(scan.complete).toBe(scan.covered === state.doc.length)
    expect(shape(scan)).toEqual(shape(upTo(scanBlocks(state), scan.covered)))
    sameReplacements(state, false)
    const fresh = EditorState.create({ doc: state.doc.toString(), extensions: [markdown({ base: markdownLanguage })] })
    expect(shape(scan)).toEqual(shape(upTo(scanBlocks(fresh), scan.covered)))
  }
  return {
    get state() {
      return state
    },
    /** Lets the parse run to the end, as the editor's background parse does. */
    parseAll() {
      ensureSyntaxTree(state, state.doc.length, 60_000)
      state = state.update({}).state
      expect(state.field(blockField).scan.complete).toBe(true)
      check()
    },
    check,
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

const insertAt =
  (text: string, insert: string, shift = 0): Edit =>
  (doc) => ({ changes: { from: at(doc, text) + shift, insert } })
const deleteFrom =
  (from: string, to: string): Edit =>
  (doc) => ({ changes: { from: at(doc, from), to: at(doc, to) } })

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
    [
      'two places at once',
      [
        (doc) => ({
          changes: [
            { from: at(doc, 'x^2'), insert: '$$\n' },
            { from: at(doc, 'конец'), insert: '```\n' },
          ],
        }),
      ],
    ],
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

// Longer than the start of a note read before it shows, so the scans start from a partial tree.
const PARTS = [
  '---\ntitle: Заметка\ntags: [a, b]\n---\n',
  '| a | b |\n| - | - |\n| 1 | 2 |\n',
  '```js\nconst a = 1\n| x | y |\n| - | - |\n```\n',
  '```mermaid\nflowchart LR\n  A --> B\n```\n',
  '- пункт\n- [ ] задача\n  - вложенный\n',
  '1. первый\n2. второй\n',
  '$$\nx^2 + y^2\n$$\n',
  'Текст с $a^2$ и **словом**.\n',
  '> | c | d |\n> | - | - |\n',
  '~~~\n$$\nнe формула\n$$\n~~~\n',
]
const LONG = Array.from({ length: 1000 }, (_, i) => PARTS[(i * 7) % PARTS.length]).join('\n')

describe('the block scan of a long note', () => {
  it('starts from a partial tree and reaches the whole scan once the parse ends', () => {
    const ed = editor(LONG)
    ed.check()
    expect(ed.state.field(blockField).scan.complete).toBe(false)
    ed.parseAll()
  })

  it.each<[string, Edit]>([
    ['typing in a table row', insertAt('| 1 | 2 |', 'ж', 8)],
    ['opening a fence near the top', insertAt('- пункт', '```\n')],
    ['a "$$" line near the top', insertAt('Текст с', '$$\n')],
    ['breaking the front matter', insertAt('---\ntitle', '\n', 3)],
    ['typing in a list item', insertAt('- [ ] задача', 'ж', 12)],
  ])('%s, before and after the parse ends, equals a scan of the whole text', (_name, edit) => {
    const ed = editor(LONG)
    ed.apply(edit(ed.state.doc.toString()))
    ed.parseAll()
    ed.apply(edit(ed.state.doc.toString()))
    ed.apply({ changes: { from: ed.state.doc.length, insert: '\n| p | q |\n| - | - |\n' } })
    ed.undo()
  })

  it('keeps the records of unchanged tables when it reads the tree again', () => {
    const ed = editor(LONG)
    ed.parseAll()
    const before = ed.state.field(blockField).scan
    ed.apply({ changes: { from: 0, insert: 'ж' } })
    const after = ed.state.field(blockField).scan
    expect(after.tables.length).toBe(before.tables.length)
    expect(after.tables.filter((t, i) => t.table !== before.tables[i].table)).toEqual([])
  })
})

describe('the "$$" lines of a scan', () => {
  /** The starts of the lines that read "$$" once trimmed, found line by line. */
  const reference = (doc: string) => {
    const starts: number[] = []
    let pos = 0
    for (const line of doc.split('\n')) {
      if (line.trim() === '$$') starts.push(pos)
      pos += line.length + 1
    }
    return starts
  }

  it.each<[string, string]>([
    ['the first and the last line', '$$\nx\n$$'],
    ['blanks around', '  $$\t\nx\n $$ '],
    ['never inside a line, nor three', 'a $$ b\n$$$\n$$ $$\n$$x\n$$'],
    ['several on one line, then one on the next', '$$ $$ $$\n$$\n$$'],
    ['empty lines about', '\n\n$$\n\n$$\n'],
  ])('%s', (_, doc) => {
    expect(scanBlocks(EditorState.create({ doc })).marks).toEqual(reference(doc))
  })

  it('holds after a change deep in the text', () => {
    const doc = `${'строка\n'.repeat(50)}$$\nx\n$$\n${'строка\n'.repeat(50)}`
    const ed = editor(doc)
    ed.apply({ changes: { from: at(doc, 'x\n'), insert: '$$\ny\n  $$  \n' } })
    expect(ed.state.field(blockField).scan.marks).toEqual(reference(ed.state.doc.toString()))
  })
})
