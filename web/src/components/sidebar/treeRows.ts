// The tree draws only the rows in view and a few around them, so that a tree of ten thousand
// notes opens and scrolls as quickly as a small one. Every row has one height, so a row's place
// follows from its index alone.
export const ROW_HEIGHT = 28
/** Rows drawn beyond each edge of the view: a fast scroll shows no empty band. */
export const OVERSCAN_ROWS = 10
/** Rows drawn while the tree's box has no size yet (before the first layout). */
export const UNMEASURED_ROWS = 60

/** The part of the rows' box in view: `top` from the box's top edge (negative above it). */
export interface RowView {
  top: number
  height: number
}

/** The rows to draw, as the half-open index range [from, to). */
export function rowWindow(view: RowView, count: number): { from: number; to: number } {
  if (view.height <= 0) return { from: 0, to: Math.min(count, UNMEASURED_ROWS) }
  const from = Math.min(count, Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN_ROWS))
  const to = Math.min(count, Math.max(0, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN_ROWS))
  return { from, to: Math.max(from, to) }
}

/**
 * The indices to draw: the window, then the rows that must stay in the page wherever they are
 * (the focused row keeps the keyboard, the renamed row its field, the selected row can be
 * scrolled to), in index order without repeats.
 */
export function drawnIndices(window: { from: number; to: number }, kept: readonly (number | undefined)[]): number[] {
  const out: number[] = []
  for (let i = window.from; i < window.to; i++) out.push(i)
  const extra = kept.filter((i): i is number => i !== undefined && (i < window.from || i >= window.to))
  return [...new Set(extra)].concat(out).sort((a, b) => a - b)
}
