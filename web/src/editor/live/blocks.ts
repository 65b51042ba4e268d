// Whole blocks the live preview replaces, over the whole text: tables by the grid, mermaid
// blocks by their drawing and "$$" blocks by their formula. Each shows its source while edited.
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language'
import { StateEffect, StateField, type EditorState, type Range } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet } from '@codemirror/view'
import type { SyntaxNode } from '@lezer/common'
import { tableReplacements } from '../tableRule'
import { displayBlocks } from './formulas'
import { isLocked } from './inline'
import { diagramLook } from './diagram'
import { DiagramWidget, MathWidget } from './widgets'

const PARSE_BUDGET_MS = 50

const wholeTree = (state: EditorState) => ensureSyntaxTree(state, state.doc.length, PARSE_BUDGET_MS) ?? syntaxTree(state)

const touched = (state: EditorState, from: number, to: number) => state.selection.ranges.some((r) => r.from <= to && r.to >= from)

function inCode(state: EditorState, pos: number): boolean {
  for (let node: SyntaxNode | null = wholeTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === 'FencedCode' || node.name === 'CodeBlock') return true
  }
  return false
}

/** Closed mermaid blocks with some source, as ranges with their source. */
export function diagramBlocks(state: EditorState): Array<{ from: number; to: number; source: string }> {
  const found: Array<{ from: number; to: number; source: string }> = []
  wholeTree(state).iterate({
    enter(ref) {
      if (ref.name !== 'FencedCode') return ref.name === 'Document' || ref.name === 'Blockquote' || ref.name.startsWith('List')
      const node = ref.node
      const info = node.getChild('CodeInfo')
      if (!info || node.getChildren('CodeMark').length < 2) return false
      if (state.sliceDoc(info.from, info.to).trim().toLowerCase() !== 'mermaid') return false
      const first = state.doc.lineAt(node.from)
      const last = state.doc.lineAt(node.to)
      if (last.number - first.number < 2) return false
      const source = state.sliceDoc(state.doc.line(first.number + 1).from, state.doc.line(last.number - 1).to)
      if (source.trim() !== '') found.push({ from: first.from, to: last.to, source })
      return false
    },
  })
  return found
}

export function blockReplacements(state: EditorState, focused: boolean, look = ''): Range<Decoration>[] {
  const readOnly = isLocked(state)
  const editing = focused && !readOnly
  const ranges = tableReplacements(state, editing, readOnly)
  for (const d of diagramBlocks(state)) {
    if (editing && touched(state, d.from, d.to)) continue
    ranges.push(Decoration.replace({ widget: new DiagramWidget(d.source, d.from, d.to, look), block: true }).range(d.from, d.to))
  }
  const lines = state.doc.toString().split('\n')
  const skip = (open: number, close: number) => {
    const from = state.doc.line(open).from
    return inCode(state, from) || (editing && touched(state, from, state.doc.line(close).to))
  }
  for (const block of displayBlocks(lines, skip)) {
    const from = state.doc.line(block.open).from
    const to = state.doc.line(block.close).to
    ranges.push(Decoration.replace({ widget: new MathWidget(block.tex, true, from, to), block: true }).range(from, to))
  }
  return ranges
}

interface BlockState {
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
    return { focused: false, look, decorations: Decoration.set(blockReplacements(state, false, look), true) }
  },
  update(value, tr) {
    let { focused, look } = value
    for (const e of tr.effects) {
      if (e.is(setFocus)) focused = e.value
      if (e.is(setLook)) look = e.value
    }
    const changed =
      tr.docChanged ||
      tr.selection !== undefined ||
      focused !== value.focused ||
      look !== value.look ||
      isLocked(tr.state) !== isLocked(tr.startState) ||
      syntaxTree(tr.state) !== syntaxTree(tr.startState)
    return changed ? { focused, look, decorations: Decoration.set(blockReplacements(tr.state, focused, look), true) } : value
  },
  provide: (field) => [
    EditorView.decorations.from(field, (v) => v.decorations),
    EditorView.atomicRanges.of((view) => view.state.field(field).decorations),
  ],
})
