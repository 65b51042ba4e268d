// The tiles as rows for the drawn list of filesRows: as many tiles share a row as the view's
// width holds at the chosen tile width (as CSS auto-fill does), the tiles widen to fill it, and a
// tile's height follows from its width, so every row of tiles has one height.
import type { FileFacts, FileGroup } from '../../lib/fileList'
import type { PlacedRow } from './filesRows'

/** Between two tiles, across and down. */
export const TILE_GAP = 12
/** Under the picture: the caption and the tile's borders. */
export const TILE_CAPTION = 52
export const TILE_GROUP_ROW = 30
/** Rows of tiles drawn beyond each edge of the view: a row is tall, two cover a fast scroll. */
export const TILE_OVERSCAN_ROWS = 2

export interface TileGrid {
  columns: number
  /** A tile's picture, 4:3 on the tile's width. */
  picture: number
  /** From a row's top to the next one's. */
  pitch: number
}

export function tileGrid(width: number, tile: number): TileGrid {
  const columns = Math.max(1, Math.floor((width + TILE_GAP) / (tile + TILE_GAP)))
  const column = Math.max(0, (width - TILE_GAP * (columns - 1)) / columns)
  const picture = Math.round((column * 3) / 4)
  return { columns, picture, pitch: picture + TILE_CAPTION + TILE_GAP }
}

export type TileRow = PlacedRow & ({ kind: 'group'; group: FileGroup } | { kind: 'tiles'; items: FileFacts[] })

/** The groups as headings and rows of tiles; `rowOf` tells the row of each file id. */
export function tileRows(groups: readonly FileGroup[], grid: TileGrid): { rows: TileRow[]; height: number; rowOf: Map<string, number> } {
  const rows: TileRow[] = []
  const rowOf = new Map<string, number>()
  let top = 0
  for (const group of groups) {
    if (group.label) {
      rows.push({ kind: 'group', key: `g\u0000${group.key}`, top, height: TILE_GROUP_ROW, group })
      top += TILE_GROUP_ROW
    }
    for (let at = 0; at < group.items.length; at += grid.columns) {
      const items = group.items.slice(at, at + grid.columns)
      for (const f of items) rowOf.set(f.file.id, rows.length)
      rows.push({ kind: 'tiles', key: `t\u0000${items[0].file.id}`, top, height: grid.pitch, items })
      top += grid.pitch
    }
  }
  return { rows, height: top, rowOf }
}
