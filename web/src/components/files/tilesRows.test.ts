import { describe, expect, it } from 'vitest'
import { fileGroup as group } from '../../../tests/support/fileGroups'
import { drawnIndices } from '../sidebar/treeRows'
import { placedWindow, withGaps } from './filesRows'
import { TILE_CAPTION, TILE_GAP, TILE_GROUP_ROW, TILE_OVERSCAN_ROWS, tileGrid, tileRows } from './tilesRows'

describe('the tiles grid', () => {
  it.each([
    ['before the first layout', 0, 160, 1, 0],
    ['narrower than one tile: one, shrunk', 100, 160, 1, 75],
    ['exactly four tiles and their gaps', 4 * 160 + 3 * TILE_GAP, 160, 4, 120],
    ['a pixel short of four: three, widened', 4 * 160 + 3 * TILE_GAP - 1, 160, 3, Math.round(((4 * 160 + 3 * TILE_GAP - 1 - 2 * TILE_GAP) / 3) * 0.75)],
    ['a wide view of small tiles', 1200, 120, 9, Math.round(((1200 - 8 * TILE_GAP) / 9) * 0.75)],
  ])('%s', (_, width, tile, columns, picture) => {
    expect(tileGrid(width, tile)).toEqual({ columns, picture, pitch: picture + TILE_CAPTION + TILE_GAP })
  })
})

describe('the rows of tiles', () => {
  const grid = tileGrid(3 * 160 + 2 * TILE_GAP, 160)

  it('fills rows of as many tiles as fit, a group starting a row of its own under its heading', () => {
    const { rows, height, rowOf } = tileRows([group('a', 'А', 7), group('b', 'Б', 2)], grid)
    expect(rows.map((r) => (r.kind === 'group' ? `${r.group.label} ${r.top}` : `${r.items.length} ${r.top}`))).toEqual([
      'А 0',
      `3 ${TILE_GROUP_ROW}`,
      `3 ${TILE_GROUP_ROW + grid.pitch}`,
      `1 ${TILE_GROUP_ROW + 2 * grid.pitch}`,
      `Б ${TILE_GROUP_ROW + 3 * grid.pitch}`,
      `2 ${2 * TILE_GROUP_ROW + 3 * grid.pitch}`,
    ])
    expect(height).toBe(2 * TILE_GROUP_ROW + 4 * grid.pitch)
    expect([rowOf.get('a0'), rowOf.get('a5'), rowOf.get('a6'), rowOf.get('b1')]).toEqual([1, 2, 3, 5])
    expect(tileRows([group('', '', 4)], grid).rows.map((r) => r.kind)).toEqual(['tiles', 'tiles'])
  })

  it('moves a file to another row when the view narrows', () => {
    const narrow = tileGrid(2 * 160 + TILE_GAP, 160)
    expect(tileRows([group('', '', 10)], grid).rowOf.get('9')).toBe(3)
    expect(tileRows([group('', '', 10)], narrow).rowOf.get('9')).toBe(4)
  })

  it('draws a few rows of ten thousand files scrolled midway, and the far kept tile with its row', () => {
    const { rows, height, rowOf } = tileRows([group('', '', 10_000)], grid)
    const view = { top: 1500 * grid.pitch + 40, height: 3 * grid.pitch }
    const window = placedWindow(view, rows, TILE_OVERSCAN_ROWS)
    expect(window).toEqual({ from: 1500 - TILE_OVERSCAN_ROWS, to: 1504 + TILE_OVERSCAN_ROWS })
    const drawn = withGaps(rows, drawnIndices(window, [rowOf.get('9999')]), height)
    const tiles = drawn.flatMap((d) => (d.kind === 'tiles' ? d.items.map((f) => f.file.id) : []))
    expect(tiles).toHaveLength(3 * (window.to - window.from) + 1)
    expect(tiles.at(-1)).toBe('9999')
    expect(drawn.reduce((sum, d) => sum + d.height, 0)).toBe(height)
  })
})
