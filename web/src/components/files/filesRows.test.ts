import { describe, expect, it } from 'vitest'
import { fileGroup as group } from '../../../tests/support/fileGroups'
import { drawnIndices } from '../sidebar/treeRows'
import { FILE_ROW, GROUP_ROW, OVERSCAN_ROWS, UNMEASURED_ROWS, placedWindow, tableRows, withGaps } from './filesRows'

describe('the files table rows', () => {
  it('places headings and files one after another, a group without a heading taking no row', () => {
    const { rows, height } = tableRows([group('a', 'А', 2), group('b', 'Б', 1)])
    expect(rows.map((r) => [r.kind, r.top])).toEqual([
      ['group', 0],
      ['file', GROUP_ROW],
      ['file', GROUP_ROW + FILE_ROW],
      ['group', GROUP_ROW + 2 * FILE_ROW],
      ['file', 2 * GROUP_ROW + 2 * FILE_ROW],
    ])
    expect(height).toBe(2 * GROUP_ROW + 3 * FILE_ROW)
    expect(tableRows([group('', '', 3)]).rows.map((r) => r.kind)).toEqual(['file', 'file', 'file'])
  })

  it.each([
    ['before the first layout', { top: 0, height: 0 }, 0, UNMEASURED_ROWS],
    ['at the top', { top: 0, height: 10 * FILE_ROW }, 0, 10 + OVERSCAN_ROWS],
    ['scrolled down', { top: 100 * FILE_ROW, height: 10 * FILE_ROW }, 100 - 1 - OVERSCAN_ROWS, 110 + OVERSCAN_ROWS],
    ['at the end', { top: 995 * FILE_ROW, height: 10 * FILE_ROW }, 995 - 1 - OVERSCAN_ROWS, 1000],
    ['above the table', { top: -5000, height: 10 * FILE_ROW }, 0, OVERSCAN_ROWS],
  ])('draws a window of a thousand files %s', (_, view, from, to) => {
    expect(placedWindow(view, tableRows([group('', '', 1000)]).rows)).toEqual({ from, to })
  })

  it('fills the rows left out, so the table keeps its full height around a kept row far away', () => {
    const { rows, height } = tableRows([group('a', 'А', 500)])
    const drawn = withGaps(rows, drawnIndices({ from: 0, to: 3 }, [400]), height)
    expect(drawn.map((d) => (d.kind === 'gap' ? `gap ${d.height}` : d.index))).toEqual([0, 1, 2, `gap ${397 * FILE_ROW}`, 400, `gap ${100 * FILE_ROW}`])
    const drawnHeight = drawn.reduce((sum, d) => sum + d.height, 0)
    expect(drawnHeight).toBe(height)
  })
})
