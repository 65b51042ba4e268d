import { EditorState, StateEffect, StateField, type Extension, type Range, type SelectionRange } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language'
import type { Tree } from '@lezer/common'
import { parseAlignRow, parseTableRow, type Table } from '../lib/table'
import { GridWidget, gridMouseGuard, gridTheme } from './grid'

/** A table of the note as the grid edits it: every row and the alignment padded. */
export function tableRecord(state: EditorState, from: number, to: number): Table {
  const first = state.doc.lineAt(from).number
  const last = state.doc.lineAt(to).number
  const lines: string[] = []
  for (let n = first; n <= last; n++) lines.push(state.doc.line(n).text)
  const rows = [lines[0], ...lines.slice(2)].map(parseTableRow)
  const align = parseAlignRow(lines[1] ?? '')
  const width = Math.max(align.length, ...rows.map((r) => r.length))
  for (const r of rows) while (r.length < width) r.push('')
  while (align.length < width) align.push('')
  return { rows, align }
}

/** How long a parse of the whole text may run before the tree so far is used. */
export const parseBudget = { ms: 50 }

/** The tree of the whole text, as far as a short parse gets when it is not ready. */
export function wholeTree(state: EditorState) {
  return ensureSyntaxTree(state, state.doc.length, parseBudget.ms) ?? syntaxTree(state)
}

/** The note's tables that stand on their own lines, as [from, to] ranges. */
export function noteTables(state: EditorState): Array<{ from: number; to: number }> {
  return tablesAround(state, wholeTree(state), 0, state.doc.length)
}

/** The tables of `tree` on their own lines among its top-level blocks that touch [from, to]. */
export function tablesAround(state: EditorState, tree: Tree, from: number, to: number): Array<{ from: number; to: number }> {
  const found: Array<{ from: number; to: number }> = []
  for (let node = tree.topNode.childAfter(Math.max(0, from - 1)); node && node.from <= to; node = node.nextSibling) {
    if (node.name !== 'Table' || node.to < from) continue
    if (state.doc.lineAt(node.from).from !== node.from || state.doc.lineAt(node.to).to !== node.to) continue
    found.push({ from: node.from, to: node.to })
  }
  return found
}

/**
 * Whether the bare cursor at the very end of the text got there by typing, or by steps along
 * the last line, rather than from elsewhere (a click below the last table lands there too).
 */
const endFromTyping = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    const sel = tr.state.selection.main
    const end = tr.state.doc.length
    if (!sel.empty || sel.head !== end) return false
    if (tr.docChanged) return true
    const before = tr.startState.selection.main.head
    return before === end ? value : before >= tr.startState.doc.lineAt(tr.startState.doc.length).from
  },
})

const typingAtEnd = (state: EditorState) => state.field(endFromTyping, false) ?? false

/**
 * The grid that replaces a table of the note, if it shows. While editing, a table touched by
 * a selection shows its Markdown, except for a bare cursor at the very end of the text right
 * where the table ends that came from elsewhere (the place a click below it lands): a table
 * being typed there stays text, or the grid would take the cursor away from the row.
 */
export function gridReplacement(state: EditorState, from: number, to: number, table: Table, editing: boolean, readOnly: boolean): Range<Decoration> | null {
  const end = state.doc.length
  const atEndFromElsewhere = (r: SelectionRange) => r.empty && r.head === end && to === end && !typingAtEnd(state)
  if (editing && state.selection.ranges.some((r) => r.from <= to && r.to >= from && !atEndFromElsewhere(r))) return null
  return Decoration.replace({ widget: new GridWidget(table, from, to, readOnly), block: true }).range(from, to)
}

/** The grids that replace the note's tables. */
export function tableReplacements(state: EditorState, editing: boolean, readOnly: boolean): Range<Decoration>[] {
  const ranges: Range<Decoration>[] = []
  for (const { from, to } of noteTables(state)) {
    const grid = gridReplacement(state, from, to, tableRecord(state, from, to), editing, readOnly)
    if (grid) ranges.push(grid)
  }
  return ranges
}

interface GridState {
  focused: boolean
  decorations: DecorationSet
}

const isReadOnly = (state: EditorState) => state.readOnly || !state.facet(EditorView.editable)

function compute(state: EditorState, focused: boolean): DecorationSet {
  const readOnly = isReadOnly(state)
  return Decoration.set(tableReplacements(state, focused && !readOnly, readOnly))
}

const setFocus = StateEffect.define<boolean>()
const focusEffect = EditorView.focusChangeEffect.of((_state, focusing) => setFocus.of(focusing))

/** The grids on their own, for a bare editor (live preview brings its own field). */
export const tableGridField = StateField.define<GridState>({
  create: (state) => ({ focused: false, decorations: compute(state, false) }),
  update(value, tr) {
    let focused = value.focused
    for (const e of tr.effects) if (e.is(setFocus)) focused = e.value
    const changed =
      tr.docChanged ||
      tr.selection !== undefined ||
      focused !== value.focused ||
      isReadOnly(tr.state) !== isReadOnly(tr.startState) ||
      syntaxTree(tr.state) !== syntaxTree(tr.startState)
    return changed ? { focused, decorations: compute(tr.state, focused) } : value
  },
  provide: (field) => [EditorView.decorations.from(field, (v) => v.decorations), EditorView.atomicRanges.of((view) => view.state.field(field).decorations)],
})

/**
 * Typing below a table that ends the note: a cursor moved to the very end, right after it,
 * gets two line breaks so that the next keys land below. Only a cursor that comes from
 * elsewhere: typing the table's last row, or stepping along it, ends there too, and breaks
 * put there would split the row being typed.
 */
const breakBelowFinalTable = ViewPlugin.fromClass(
  class {
    update(update: ViewUpdate): void {
      if (update.docChanged || !update.selectionSet) return
      const { state, view } = update
      const sel = state.selection.main
      const end = state.doc.length
      if (!sel.empty || sel.head !== end || isReadOnly(state) || typingAtEnd(state)) return
      const last = wholeTree(state).topNode.lastChild
      if (!last || last.name !== 'Table' || last.to !== end) return
      const doc = state.doc
      setTimeout(() => {
        if (view.state.doc !== doc || !view.state.selection.main.eq(sel)) return
        view.dispatch({
          changes: { from: end, insert: '\n\n' },
          selection: { anchor: end + 2 },
          userEvent: 'input',
        })
      }, 0)
    }
  },
)

export const typeBelowFinalTable: Extension = [endFromTyping, breakBelowFinalTable]

/** Everything a bare editor needs to show its tables as grids. */
export function tableGrids(): Extension {
  return [tableGridField, focusEffect, typeBelowFinalTable, gridMouseGuard, gridTheme]
}
