// What the live preview's block replacements stand on: the note's tables, its closed mermaid
// blocks and its "$$" lines. Reading them from the whole text costs milliseconds a key in a long
// note, so a change reads again only the top-level blocks around it, in the tree before and
// after the change (a fence opened or closed reaches to the end of the text in one of them),
// and the lines it touches; everything else is mapped through the change.
// Tables and diagrams come from the tree the editor has parsed so far, never from a parse of the
// whole text forced on the spot: in a long note that parse is what made opening and typing slow.
// The editor parses at least what is shown and goes on in the background; a scan of a partial
// tree holds the blocks before its last top-level block (the one the parse may have cut), which
// are those a whole parse finds there.
import { ensureSyntaxTree, syntaxTree } from '@codemirror/language'
import type { ChangeSet, EditorState, Text } from '@codemirror/state'
import type { Tree } from '@lezer/common'
import type { Table } from '../../lib/table'
import { parseBudget, tableRecord, tablesAround, wholeTree } from '../tableRule'
import { isDisplayMark } from './formulas'

interface Block {
  from: number
  to: number
}

export interface ScannedTable extends Block {
  table: Table
  /** The table's text, by which a later scan reuses its record. */
  source: string
}

export interface ScannedDiagram extends Block {
  source: string
}

export interface BlockScan {
  /** The tree the blocks were read from. */
  tree: Tree
  /** Whether that tree covered the whole text; only then can a later change reuse the scan. */
  complete: boolean
  /** Where the tables and diagrams read end: the end of the text, or where the tree's last top-level block starts. */
  covered: number
  tables: ScannedTable[]
  diagrams: ScannedDiagram[]
  /** The starts of the lines that read "$$". */
  marks: number[]
}

/** Closed mermaid blocks with some source among the top-level blocks of `tree` touching [from, to]. */
export function diagramsAround(state: EditorState, tree: Tree, from: number, to: number): ScannedDiagram[] {
  const found: ScannedDiagram[] = []
  tree.iterate({
    from: Math.max(0, from - 1),
    to: Math.min(state.doc.length, to + 1),
    enter(ref) {
      if (ref.name !== 'FencedCode') return ref.name === 'Document' || ref.name === 'Blockquote' || ref.name.startsWith('List')
      if (ref.to < from || ref.from > to) return false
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

function tablesWithRecords(state: EditorState, tree: Tree, from: number, to: number, known?: ReadonlyMap<string, Table>): ScannedTable[] {
  return tablesAround(state, tree, from, to).map((t) => {
    const source = state.sliceDoc(t.from, t.to)
    return { ...t, source, table: known?.get(source) ?? tableRecord(state, t.from, t.to) }
  })
}

function marksIn(doc: Text, fromLine: number, toLine: number): number[] {
  const marks: number[] = []
  const from = doc.line(fromLine).from
  // Searched for in one string: a long note has tens of thousands of lines and few "$$" ones,
  // and a line-by-line walk was a good part of opening it.
  const text = doc.sliceString(from, doc.line(toLine).to)
  for (let at = text.indexOf('$$'); at >= 0;) {
    const start = text.lastIndexOf('\n', at) + 1
    let end = text.indexOf('\n', at)
    if (end < 0) end = text.length
    if (isDisplayMark(text.slice(start, end))) marks.push(from + start)
    at = text.indexOf('$$', end)
  }
  return marks
}

/** Where the blocks read from `tree` are final. */
function coveredBy(tree: Tree, doc: Text): number {
  if (tree.length >= doc.length) return doc.length
  return tree.topNode.lastChild?.from ?? 0
}

/** The tables and diagrams of `tree` as far as it is final, with the given "$$" lines. */
function parsedScan(state: EditorState, tree: Tree, marks: number[], known?: ReadonlyMap<string, Table>): BlockScan {
  const covered = coveredBy(tree, state.doc)
  const final = (b: Block) => b.to <= covered
  return {
    tree,
    complete: covered >= state.doc.length,
    covered,
    tables: tablesWithRecords(state, tree, 0, covered, known).filter(final),
    diagrams: diagramsAround(state, tree, 0, covered).filter(final),
    marks,
  }
}

const recordsOf = (scan: BlockScan) => new Map(scan.tables.map((t) => [t.source, t.table]))

/** Everything, read from the whole text. */
export function scanBlocks(state: EditorState): BlockScan {
  return parsedScan(state, wholeTree(state), marksIn(state.doc, 1, state.doc.lines))
}

// A new state's first parse stops early when the machine is busy; the start of the note is read
// before it shows, so that its first screen never flashes with the source of its blocks.
const OPENING_CHARS = 20_000

/**
 * Everything, read from the tree the editor has parsed so far (for a new state, at least its
 * start); `old`, of the same text, lends its table records.
 */
export function scanParsed(state: EditorState, old?: BlockScan): BlockScan {
  if (old) return parsedScan(state, syntaxTree(state), old.marks, recordsOf(old))
  const tree = ensureSyntaxTree(state, Math.min(state.doc.length, OPENING_CHARS), parseBudget.ms) ?? syntaxTree(state)
  return parsedScan(state, tree, marksIn(state.doc, 1, state.doc.lines))
}

/** From the line of the block before the first top-level block touching [from, to] to the line of the one after the last. */
function topLevelSpan(tree: Tree, doc: Text, from: number, to: number): Block {
  const top = tree.topNode
  const first = top.childBefore(from)?.prevSibling
  const last = top.childAfter(to)?.nextSibling
  return { from: first ? doc.lineAt(first.from).from : 0, to: last ? doc.lineAt(last.to).to : doc.length }
}

/** `span` grown to whole lines until no top-level block of `tree` reaches across its edges. */
function widened(tree: Tree, doc: Text, span: Block): Block {
  const top = tree.topNode
  const first = top.childAfter(span.from)
  const last = top.childBefore(span.to)
  return {
    from: doc.lineAt(first && first.from < span.from ? first.from : span.from).from,
    to: doc.lineAt(last && last.to > span.to ? last.to : span.to).to,
  }
}

/**
 * What a change may have read differently: the top-level blocks around it in the trees before
 * and after, grown until both trees have a boundary at each edge (a fence opened or closed in
 * one of them can reach to the end of the text).
 */
function changedSpan(scan: BlockScan, oldDoc: Text, tree: Tree, doc: Text, changes: ChangeSet, a: Block, b: Block): Block {
  const back = changes.invertedDesc
  const oldAround = topLevelSpan(scan.tree, oldDoc, a.from, a.to)
  const newAround = topLevelSpan(tree, doc, b.from, b.to)
  let span = { from: Math.min(changes.mapPos(oldAround.from, -1), newAround.from), to: Math.max(changes.mapPos(oldAround.to, 1), newAround.to) }
  for (;;) {
    const old = widened(scan.tree, oldDoc, { from: back.mapPos(span.from, -1), to: back.mapPos(span.to, 1) })
    const grown = widened(tree, doc, { from: Math.min(span.from, changes.mapPos(old.from, -1)), to: Math.max(span.to, changes.mapPos(old.to, 1)) })
    if (grown.from === span.from && grown.to === span.to) return span
    span = grown
  }
}

/**
 * The old blocks outside `span` (new positions) moved by the change, with the new ones read
 * inside it between them; null when an old block reaches across the span's edge.
 */
function spliced<T extends Block>(old: readonly T[], changes: ChangeSet, span: Block, found: T[]): T[] | null {
  const before: T[] = []
  const after: T[] = []
  for (const block of old) {
    const from = changes.mapPos(block.from, 1)
    const to = changes.mapPos(block.to, -1)
    if (to < span.from) before.push(block)
    else if (from > span.to) after.push({ ...block, from, to })
    else if (from < span.from || to > span.to) return null
  }
  return [...before, ...found, ...after]
}

/**
 * The scan after a change, equal to `scanParsed` of the new state: around the change only when
 * both trees are whole, else every block of the new tree (with the records of unchanged tables).
 */
export function rescanBlocks(scan: BlockScan, changes: ChangeSet, oldDoc: Text, state: EditorState): BlockScan {
  const tree = syntaxTree(state)
  const doc = state.doc
  if (changes.empty) return scanParsed(state, scan)
  let fromA = -1
  let toA = 0
  let fromB = 0
  let toB = 0
  changes.iterChangedRanges((fa, ta, fb, tb) => {
    if (fromA < 0) [fromA, fromB] = [fa, fb]
    ;[toA, toB] = [ta, tb]
  })

  const oldLines = { from: oldDoc.lineAt(fromA).from, to: oldDoc.lineAt(toA).to }
  const marks: number[] = []
  let at = 0
  for (; at < scan.marks.length && scan.marks[at] < oldLines.from; at++) marks.push(scan.marks[at])
  marks.push(...marksIn(doc, doc.lineAt(fromB).number, doc.lineAt(toB).number))
  for (; at < scan.marks.length; at++) if (scan.marks[at] > oldLines.to) marks.push(changes.mapPos(scan.marks[at], 1))

  if (!scan.complete || tree.length < doc.length) return parsedScan(state, tree, marks, recordsOf(scan))
  const span = changedSpan(scan, oldDoc, tree, doc, changes, { from: fromA, to: toA }, { from: fromB, to: toB })
  const tables = spliced(scan.tables, changes, span, tablesWithRecords(state, tree, span.from, span.to))
  const diagrams = spliced(scan.diagrams, changes, span, diagramsAround(state, tree, span.from, span.to))
  if (!tables || !diagrams) return parsedScan(state, tree, marks, recordsOf(scan))
  return { tree, complete: true, covered: doc.length, tables, diagrams, marks }
}
