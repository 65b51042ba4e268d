// Whole blocks the live preview replaces: tables by the grid, mermaid blocks by their drawing and
// "$$" blocks by their formula. Each shows its source while edited.
import { syntaxTree } from '@codemirror/language'
import { StateEffect, StateField, type EditorState, type Range } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet } from '@codemirror/view'
import type { SyntaxNode, Tree } from '@lezer/common'
import { gridReplacement, wholeTree } from '../tableRule'
import { rescanBlocks, scanBlocks, scanParsed, diagramsAround, type BlockScan, type ScannedDiagram } from './blockScan'
import { displayBlocksAt } from './formulas'
import { isLocked } from './inline'
import { diagramLook } from './diagram'
import { DiagramWidget, MathWidget } from './widgets'

const touched = (state: EditorState, from: number, to: number) => state.selection.ranges.some((r) => r.from <= to && r.to >= from)

function inCode(tree: Tree, pos: number): boolean {
  for (let node: SyntaxNode | null = tree.resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === 'FencedCode' || node.name === 'CodeBlock') return true
  }
  return false
}

/** Closed mermaid blocks with some source, as ranges with their source. */
export function diagramBlocks(state: EditorState): ScannedDiagram[] {
  return diagramsAround(state, wholeTree(state), 0, state.doc.length)
}

function replacementsOf(state: EditorState, scan: BlockScan, focused: boolean, look: string): Range<Decoration>[] {
  const readOnly = isLocked(state)
  const editing = focused && !readOnly
  const ranges: Range<Decoration>[] = []
  for (const t of scan.tables) {
    const grid = gridReplacement(state, t.from, t.to, t.table, editing, readOnly)
    if (grid) ranges.push(grid)
  }
  for (const d of scan.diagrams) {
    if (editing && touched(state, d.from, d.to)) continue
    ranges.push(Decoration.replace({ widget: new DiagramWidget(d.source, d.from, d.to, look), block: true }).range(d.from, d.to))
  }
  const doc = state.doc
  const marks = scan.marks.map((from) => doc.lineAt(from).number)
  const between = (open: number, close: number) => state.sliceDoc(doc.line(open + 1).from, doc.line(close - 1).to)
  const skip = (open: number, close: number) => {
    const from = doc.line(open).from
    return inCode(scan.tree, from) || (editing && touched(state, from, doc.line(close).to))
  }
  for (const block of displayBlocksAt(marks, between, skip)) {
    const from = doc.line(block.open).from
    const to = doc.line(block.close).to
    ranges.push(Decoration.replace({ widget: new MathWidget(block.tex, true, from, to), block: true }).range(from, to))
  }
  return ranges
}

/** The block replacements read from the whole text, or from `scan`. */
export function blockReplacements(state: EditorState, focused: boolean, look = '', scan = scanBlocks(state)): Range<Decoration>[] {
  return replacementsOf(state, scan, focused, look)
}

interface BlockState {
  scan: BlockScan
  focused: boolean
  look: string
  decorations: DecorationSet
}

const setFocus = StateEffect.define<boolean>()
export const blockFocus = EditorView.focusChangeEffect.of((_state, focusing) => setFocus.of(focusing))

const setLook = StateEffect.define<string>()

/** Draws the diagrams again when the page's theme or accent changes. */
export const diagramLookWatch = ViewPlugin.fromClass(
  class {
    private readonly observer = new MutationObserver(() => this.schedule())
    private readonly scheme = window.matchMedia?.('(prefers-color-scheme: dark)')
    private frame = 0
    private readonly onScheme = () => this.schedule()
    constructor(private readonly view: EditorView) {
      this.observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'style', 'class', 'data-tint'] })
      this.scheme?.addEventListener?.('change', this.onScheme)
    }
    schedule(): void {
      if (this.frame) return
      this.frame = requestAnimationFrame(() => {
        this.frame = 0
        const look = diagramLook()
        if (look !== this.view.state.field(blockField).look) this.view.dispatch({ effects: setLook.of(look) })
      })
    }
    destroy(): void {
      this.observer.disconnect()
      this.scheme?.removeEventListener?.('change', this.onScheme)
      cancelAnimationFrame(this.frame)
    }
  },
)

export const blockField = StateField.define<BlockState>({
  create: (state) => {
    const look = diagramLook()
    const scan = scanParsed(state)
    return { scan, focused: false, look, decorations: Decoration.set(replacementsOf(state, scan, false, look), true) }
  },
  update(value, tr) {
    let { scan, focused, look } = value
    for (const e of tr.effects) {
      if (e.is(setFocus)) focused = e.value
      if (e.is(setLook)) look = e.value
    }
    if (tr.docChanged) scan = rescanBlocks(scan, tr.changes, tr.startState.doc, tr.state)
    else if (syntaxTree(tr.state) !== scan.tree) scan = scanParsed(tr.state, scan)
    const changed =
      scan !== value.scan || tr.selection !== undefined || focused !== value.focused || look !== value.look || isLocked(tr.state) !== isLocked(tr.startState)
    return changed ? { scan, focused, look, decorations: Decoration.set(replacementsOf(tr.state, scan, focused, look), true) } : value
  },
  provide: (field) => [EditorView.decorations.from(field, (v) => v.decorations), EditorView.atomicRanges.of((view) => view.state.field(field).decorations)],
})
