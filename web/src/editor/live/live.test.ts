import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { ensureSyntaxTree } from '@codemirror/language'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { livePreview } from '.'
import { describe, expect, it, vi } from 'vitest'
import { blockReplacements, diagramBlocks } from './blocks'
import { displayBlocks, scanFormulas } from './formulas'
import { activeLines, codePieces } from './inline'
import { appliedDiagram, appliedFormula, diagramSource, formulaSource, katexMessage } from './panels'
import { languageChange } from './picker'
import { formulaHtml } from './widgets'
import katex from 'katex'

function stateOf(doc: string, cursor?: number): EditorState {
  const state = EditorState.create({
    doc,
    selection: cursor === undefined ? undefined : { anchor: cursor },
    extensions: [markdown({ base: markdownLanguage })],
  })
  ensureSyntaxTree(state, doc.length, 5000)
  return state
}

describe('the formula scanner', () => {
  it.each([
    ['Costs $5 and $6', []],
    ['$x^2$', ['x^2']],
    ['$x$5', []],
    ['a $x$ and $$y$$', ['x', 'y']],
    ['$ x$', []],
    ['$x $', []],
    ['\\$x$', []],
    ['$a\\$b$', ['a\\$b']],
    ['$$ $$', []],
    ['$$', []],
    ['$$a\\$$b$$', ['a\\$$b']],
  ])('%j', (line, texes) => {
    expect(scanFormulas(line).map((f) => f.tex)).toEqual(texes)
  })

  it('marks display formulas and their ranges', () => {
    expect(scanFormulas('x $$a$$')).toEqual([{ from: 2, to: 7, tex: 'a', display: true }])
  })
})

describe('formula drawings', () => {
  it('asks KaTeX once for each formula, inline and display apart', () => {
    const draw = vi.spyOn(katex, 'renderToString')
    try {
      const tex = 'e^{i\\pi} + 1 = 0 \\quad 41'
      const inline = formulaHtml(tex, false)
      const block = formulaHtml(tex, true)
      expect(block).not.toBe(inline)
      expect([formulaHtml(tex, false), formulaHtml(tex, true)]).toEqual([inline, block])
      expect(draw).toHaveBeenCalledTimes(2)
    } finally {
      draw.mockRestore()
    }
  })
})

describe('display formula blocks', () => {
  it.each([
    [['$$', 'a', '$$'], [[1, 3]]],
    [['x', '$$'], []],
    [['$$', '$$', 'a', '$$'], []],
    [['$$', ' ', '$$'], []],
    [
      [' $$ ', 'a', 'b', '$$', '$$', 'c', '$$'],
      [
        [1, 4],
        [5, 7],
      ],
    ],
    [['$$', 'a'], []],
  ])('%j', (lines, blocks) => {
    expect(displayBlocks(lines).map((b) => [b.open, b.close])).toEqual(blocks)
  })
})

describe('block replacements read from the state', () => {
  const kinds = (state: EditorState, focused: boolean) =>
    blockReplacements(state, focused).map((r) => [(r.value.spec.widget as object).constructor.name, state.sliceDoc(r.from, r.to).split('\n')[0]])

  const doc = [
    '| a | b |',
    '| - | - |',
    '| 1 | 2 |',
    '',
    '```mermaid',
    'flowchart LR',
    '  A --> B',
    '```',
    '',
    '$$',
    'x^2',
    '$$',
    '',
    '```',
    '$$',
    'no',
    '$$',
    '```',
    'end',
  ].join('\n')

  it('replaces tables, closed diagrams and display formulas, never a "$$" inside code', () => {
    expect(kinds(stateOf(doc), false)).toEqual([
      ['GridWidget', '| a | b |'],
      ['DiagramWidget', '```mermaid'],
      ['MathWidget', '$$'],
    ])
  })

  it('shows the source of what a cursor touches while editing, and everything drawn when not focused', () => {
    const inDiagram = doc.indexOf('flowchart')
    expect(kinds(stateOf(doc, inDiagram), true).map((k) => k[0])).toEqual(['GridWidget', 'MathWidget'])
    expect(kinds(stateOf(doc, inDiagram), false)).toHaveLength(3)
  })

  it('draws no diagram for an unclosed or blank mermaid block', () => {
    expect(diagramBlocks(stateOf('```mermaid\n\n```'))).toEqual([])
    expect(diagramBlocks(stateOf('```mermaid\nflowchart LR'))).toEqual([])
    expect(diagramBlocks(stateOf('```Mermaid \nflowchart LR\n```'))).toHaveLength(1)
  })

  it('active lines exist only while focused and editable', () => {
    const state = stateOf('a\nb\nc', 2)
    expect([...activeLines(state, true)]).toEqual([2])
    expect([...activeLines(state, false)]).toEqual([])
    const locked = EditorState.create({ doc: 'a\nb', extensions: [EditorState.readOnly.of(true)] })
    expect([...activeLines(locked, true)]).toEqual([])
  })
})

describe('code colouring', () => {
  it('lines the highlighted pieces up with the code', () => {
    const code = 'if (a < b) { return "x" }'
    const pieces = codePieces(code, 'javascript')!
    expect(pieces.map(([f, t]) => code.slice(f, t))).toContain('return')
    expect(pieces.every(([f, t]) => f < t && t <= code.length)).toBe(true)
    expect(codePieces('plain', 'txt')).toBeNull()
  })
})

describe('panels and the picker', () => {
  it('reads the source of a construct', () => {
    expect(formulaSource('$ a+b $')).toEqual({ tex: 'a+b', block: false })
    expect(formulaSource('$$\nx\n$$')).toEqual({ tex: 'x', block: true })
    expect(diagramSource('  ```mermaid\nA\nB\n  ```')).toEqual({ source: 'A\nB', fence: '  ```' })
  })

  it.each([
    ['$x$', 'a\n  b', '$a b$'],
    ['$$x$$', 'a + b', '$$a + b$$'],
    ['$$x$$', 'x\ny', '$$\nx\ny\n$$'],
    ['$$\nx\n$$', 'y', '$$\ny\n$$'],
  ])('the formula panel writes %j with %j as %j', (construct, tex, applied) => {
    expect(appliedFormula(construct, tex)).toBe(applied)
  })

  it('writes a diagram back between the same fences', () => {
    expect(appliedDiagram('~~~', 'flowchart LR\n\n')).toBe('~~~mermaid\nflowchart LR\n~~~')
    expect(katexMessage(new Error('KaTeX parse error: Expected }'))).toBe('Expected }')
  })

  it.each([
    ['```', 'zig', { from: 3, to: 3, insert: 'zig' }],
    ['```py title=x', 'python', { from: 3, to: 5, insert: 'python' }],
    ['  ~~~ js{1}', 'ts', { from: 6, to: 8, insert: 'ts' }],
  ])('the picker sets the language of %j', (line, id, change) => {
    expect(languageChange(line, 0, id)).toEqual(change)
  })
})

describe('widgets moved by typing above them', () => {
  it('keep their elements, and their handlers act at the new place', () => {
    // The parse after a change stops at a time budget; on a loaded machine it could stop short
    // and the widgets below would be drawn anew. A still clock lets it finish.
    vi.useFakeTimers({ toFake: ['Date'] })
    try {
      const parent = document.body.appendChild(document.createElement('div'))
      const doc = ['intro', '', '- [ ] task', '', '$$', 'x^2', '$$', '', '| a | b |', '| - | - |', '| 1 | 2 |'].join('\n')
      const view = new EditorView({ parent, state: EditorState.create({ doc, extensions: [markdown({ base: markdownLanguage }), livePreview()] }) })
      const shown = () => ['.cm-check', '.cm-math-block', '.cm-grid'].map((s) => view.contentDOM.querySelector(s))
      const before = shown()
      expect(before.every(Boolean)).toBe(true)
      view.dispatch({ changes: { from: 0, insert: 'more ' } })
      shown().forEach((el, i) => expect(el).toBe(before[i]))
      before[0]!.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }))
      expect(view.state.doc.line(3).text).toBe('- [x] task')
      view.destroy()
      parent.remove()
    } finally {
      vi.useRealTimers()
    }
  })
})
