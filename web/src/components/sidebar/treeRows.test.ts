import { describe, expect, it } from 'vitest'
import { drawnIndices, OVERSCAN_ROWS, ROW_HEIGHT, rowWindow, UNMEASURED_ROWS } from './treeRows'

describe('the rows the tree draws', () => {
  it.each([
    // view top, view height, rows -> from, to
    [0, 280, 10_000, 0, 10 + OVERSCAN_ROWS],
    [-200, 280, 10_000, 0, 3 + OVERSCAN_ROWS], // the favourites above fill most of the view
    [ROW_HEIGHT * 500 + 5, 280, 10_000, 500 - OVERSCAN_ROWS, 511 + OVERSCAN_ROWS],
    [ROW_HEIGHT * 9_995, 280, 10_000, 9_995 - OVERSCAN_ROWS, 10_000], // at the end
    [ROW_HEIGHT * 50, 280, 20, 20, 20], // scrolled past a tree that shrank
    [0, 280, 0, 0, 0],
    [0, 0, 10_000, 0, UNMEASURED_ROWS], // no layout yet
  ])('top %d height %d of %d rows', (top, height, count, from, to) => {
    expect(rowWindow({ top, height }, count)).toEqual({ from, to })
  })

  it('keeps the focused, renamed and selected rows drawn outside the window, once each', () => {
    expect(drawnIndices({ from: 10, to: 13 }, [500, undefined, 11, 2, 500])).toEqual([2, 10, 11, 12, 500])
  })
})
