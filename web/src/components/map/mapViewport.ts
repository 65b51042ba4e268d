// The link map's view of its world: a zoom and an offset from world to canvas pixels, the box of
// the world in view, and the node under a point.
import type { LayoutNode } from './graph'
import type { NodeGrid } from './mapIndex'

export interface Viewport {
  zoom: number
  ox: number
  oy: number
  /** The canvas's size in CSS pixels. */
  width: number
  height: number
  /** The view was fitted to the layout since it last started. */
  fitted: boolean
}

/** Far enough out that a library of tens of thousands of notes fits a window. */
export const MIN_ZOOM = 0.02
export const MAX_ZOOM = 6
/** The map's bar lies over the top of the canvas. */
export const TOP_BAND = 44

export function toWorld(view: Viewport, sx: number, sy: number): { x: number; y: number } {
  return { x: (sx - view.ox) / view.zoom, y: (sy - view.oy) / view.zoom }
}

/** Zooms by `factor`, keeping the world point under the canvas point (sx, sy) in place. */
export function zoomAround(view: Viewport, factor: number, sx: number, sy: number): void {
  const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, view.zoom * factor))
  const k = zoom / view.zoom
  view.ox = sx - (sx - view.ox) * k
  view.oy = sy - (sy - view.oy) * k
  view.zoom = zoom
}

export interface WorldBox {
  left: number
  top: number
  right: number
  bottom: number
}

/** The world's box in view, widened by `worldPad` world units plus `pixelPad` canvas pixels. */
export function worldBox(view: Viewport, worldPad: number, pixelPad = 0): WorldBox {
  const z = view.zoom
  const p = worldPad + pixelPad / z
  return { left: -view.ox / z - p, top: -view.oy / z - p, right: (view.width - view.ox) / z + p, bottom: (view.height - view.oy) / z + p }
}

/** The node nearest to the canvas point within its radius and a few pixels, or null. */
export function nodeAt(nodes: readonly LayoutNode[], grid: NodeGrid, view: Viewport, sx: number, sy: number): LayoutNode | null {
  const p = toWorld(view, sx, sy)
  return nodes[grid.nearest(p.x, p.y, 4 / view.zoom)] ?? null
}

export function fit(nodes: readonly LayoutNode[], width: number, height: number): { zoom: number; ox: number; oy: number } {
  if (!nodes.length) return { zoom: 1, ox: width / 2, oy: (height - TOP_BAND) / 2 + 10 }
  // A loop, not Math.min(...xs): a large map's spread would overflow the argument list.
  let minX = Infinity
  let maxX = -Infinity
  let minY = Infinity
  let maxY = -Infinity
  for (const n of nodes) {
    minX = Math.min(minX, n.x)
    maxX = Math.max(maxX, n.x)
    minY = Math.min(minY, n.y)
    maxY = Math.max(maxY, n.y)
  }
  const w = Math.max(80, maxX - minX)
  const h = Math.max(80, maxY - minY)
  const zoom = Math.min(2, Math.max(MIN_ZOOM, Math.min((width - 80) / w, (height - 60 - TOP_BAND) / h)))
  const cx = (minX + maxX) / 2
  const cy = (minY + maxY) / 2
  return { zoom, ox: width / 2 - cx * zoom, oy: (height - TOP_BAND) / 2 + 10 - cy * zoom }
}
