// The files table draws only the rows in view and a few around them, so that ten thousand files
// open as quickly as a hundred. File rows share one height and group headings another, so a
// row's place follows from the rows before it.
import type { FileFacts, FileGroup } from '../../lib/fileList'
import type { RowView } from '../sidebar/treeRows'

export const FILE_ROW = 34
export const GROUP_ROW = 37
/** Rows drawn beyond each edge of the view: a fast scroll shows no empty band. */
export const OVERSCAN_ROWS = 10
/** Rows drawn while the scrolling box has no size yet (before the first layout). */
export const UNMEASURED_ROWS = 60

export type TableRow =
  | { kind: 'group'; key: string; top: number; group: FileGroup }
  | { kind: 'file'; key: string; top: number; facts: FileFacts }

/** The groups as one list of headings and file rows, each with its place from the body's top. */
export function tableRows(groups: readonly FileGroup[]): { rows: TableRow[]; height: number } {
  const rows: TableRow[] = []
  let top = 0
  for (const group of groups) {
    if (group.label) {
      rows.push({ kind: 'group', key: `g\u0000${group.key}`, top, group })
      top += GROUP_ROW
    }
    for (const facts of group.items) {
      rows.push({ kind: 'file', key: facts.file.id, top, facts })
      top += FILE_ROW
    }
  }
  return { rows, height: top }
}

/** The first row whose top is at or below `y`. */
function firstFrom(rows: readonly TableRow[], y: number): number {
  let lo = 0
  let hi = rows.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (rows[mid].top < y) lo = mid + 1
    else hi = mid
  }
  return lo
}

/** The rows to draw, as the half-open index range [from, to). */
export function tableWindow(view: RowView, rows: readonly TableRow[]): { from: number; to: number } {
  const count = rows.length
  if (view.height <= 0) return { from: 0, to: Math.min(count, UNMEASURED_ROWS) }
  const from = Math.max(0, firstFrom(rows, view.top) - 1 - OVERSCAN_ROWS)
  const to = Math.min(count, firstFrom(rows, view.top + view.height) + OVERSCAN_ROWS)
  return { from: Math.min(from, count), to: Math.max(from, to) }
}

export type DrawnRow = { kind: 'gap'; key: string; height: number } | (TableRow & { index: number })

/** The drawn rows in order, with a filler for every run of rows left out, the last one included. */
export function withGaps(rows: readonly TableRow[], indices: readonly number[], height: number): DrawnRow[] {
  const out: DrawnRow[] = []
  let at = 0
  for (const index of indices) {
    const row = rows[index]
    if (row.top > at) out.push({ kind: 'gap', key: `gap\u0000${row.key}`, height: row.top - at })
    out.push({ ...row, index })
    at = row.top + (row.kind === 'group' ? GROUP_ROW : FILE_ROW)
  }
  if (height > at) out.push({ kind: 'gap', key: 'gap\u0000end', height: height - at })
  return out
}
