// The files table and the tiles draw only the rows in view and a few around them, so that ten
// thousand files open as quickly as a hundred. Every row knows its place from the list's top and
// its height, so the rows to draw follow from the scroll position alone.
import type { FileFacts, FileGroup } from '../../lib/fileList'
import type { RowView } from '../sidebar/treeRows'

export const FILE_ROW = 34
export const GROUP_ROW = 37
/** Rows drawn beyond each edge of the view: a fast scroll shows no empty band. */
export const OVERSCAN_ROWS = 10
/** Rows drawn while the scrolling box has no size yet (before the first layout). */
export const UNMEASURED_ROWS = 60

/** A row of a drawn list: its place from the list's top and its height. */
export interface PlacedRow {
  key: string
  top: number
  height: number
}

export type TableRow = PlacedRow & ({ kind: 'group'; group: FileGroup } | { kind: 'file'; facts: FileFacts })

/** The groups as one list of headings and file rows, each with its place from the body's top. */
export function tableRows(groups: readonly FileGroup[]): { rows: TableRow[]; height: number } {
  const rows: TableRow[] = []
  let top = 0
  for (const group of groups) {
    if (group.label) {
      rows.push({ kind: 'group', key: `g\u0000${group.key}`, top, height: GROUP_ROW, group })
      top += GROUP_ROW
    }
    for (const facts of group.items) {
      rows.push({ kind: 'file', key: facts.file.id, top, height: FILE_ROW, facts })
      top += FILE_ROW
    }
  }
  return { rows, height: top }
}

/** The first row whose top is at or below `y`. */
function firstFrom(rows: readonly PlacedRow[], y: number): number {
  let lo = 0
  let hi = rows.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (rows[mid].top < y) lo = mid + 1
    else hi = mid
  }
  return lo
}

/** The rows to draw, as the half-open index range [from, to), with `overscan` rows beyond each edge. */
export function placedWindow(view: RowView, rows: readonly PlacedRow[], overscan = OVERSCAN_ROWS): { from: number; to: number } {
  const count = rows.length
  if (view.height <= 0) return { from: 0, to: Math.min(count, UNMEASURED_ROWS) }
  const from = Math.max(0, firstFrom(rows, view.top) - 1 - overscan)
  const to = Math.min(count, firstFrom(rows, view.top + view.height) + overscan)
  return { from: Math.min(from, count), to: Math.max(from, to) }
}

export type Drawn<R extends PlacedRow> = { kind: 'gap'; key: string; height: number } | (R & { index: number })

/** The drawn rows in order, with a filler for every run of rows left out, the last one included. */
export function withGaps<R extends PlacedRow>(rows: readonly R[], indices: readonly number[], height: number): Drawn<R>[] {
  const out: Drawn<R>[] = []
  let at = 0
  for (const index of indices) {
    const row = rows[index]
    if (row.top > at) out.push({ kind: 'gap', key: `gap\u0000${row.key}`, height: row.top - at })
    out.push({ ...row, index })
    at = row.top + row.height
  }
  if (height > at) out.push({ kind: 'gap', key: 'gap\u0000end', height: height - at })
  return out
}
