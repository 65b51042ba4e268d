// The link map's nodes by where they lie: a grid of square cells over their positions, so that a
// drawing reads only the nodes in view and the pointer only those near it, however large the map.
import type { WorldBox } from './mapViewport'

export interface Placed {
  x: number
  y: number
  r: number
}

export interface Bounds {
  minX: number
  minY: number
  maxX: number
  maxY: number
}

/** The box around the first `count` points, leaving out any not at a finite place (a layout that
 * blew up must not stretch the box to infinity); null when none is. */
export function boundsOf(xs: ArrayLike<number>, ys: ArrayLike<number>, count = xs.length): Bounds | null {
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  for (let i = 0; i < count; i++) {
    const x = xs[i]
    const y = ys[i]
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue
    if (x < minX) minX = x
    if (x > maxX) maxX = x
    if (y < minY) minY = y
    if (y > maxY) maxY = y
  }
  return minX <= maxX ? { minX, minY, maxX, maxY } : null
}

/** Cells along a side at most: a node flung far off widens the cells, not the grid. */
const MAX_SIDE = 512
const MIN_CELL = 48

export class NodeGrid {
  private cell = MIN_CELL
  private x0 = 0
  private y0 = 0
  private cols = 0
  private rows = 0
  /** Per cell the start of its nodes in `items`; one more entry closes the last cell. */
  private start = new Int32Array(1)
  private items = new Int32Array(0)
  /** The nodes' positions and radii when built, by index: read along edges and cells without
   * chasing each node's object. */
  xs: Float64Array = new Float64Array(0)
  ys: Float64Array = new Float64Array(0)
  rs: Float64Array = new Float64Array(0)
  /** The largest radius, so that a node reaching into a box from a cell outside it is found. */
  private reach = 0

  build(nodes: readonly Placed[]): void {
    const count = nodes.length
    if (this.xs.length !== count) [this.xs, this.ys, this.rs] = [new Float64Array(count), new Float64Array(count), new Float64Array(count)]
    const { xs, ys, rs } = this
    for (let i = 0; i < count; i++) {
      xs[i] = nodes[i].x
      ys[i] = nodes[i].y
      rs[i] = nodes[i].r
    }
    this.index()
  }

  /** Built from positions and radii in arrays, which it keeps as its own: a large map's nodes
   * are not walked one object at a time. */
  buildFrom(xs: Float64Array, ys: Float64Array, rs: Float64Array): void {
    ;[this.xs, this.ys, this.rs] = [xs, ys, rs]
    this.index()
  }

  private index(): void {
    const { xs, ys, rs } = this
    const count = xs.length
    const bounds = boundsOf(xs, ys, count)
    let reach = 0
    for (let i = 0; i < count; i++) if (Number.isFinite(xs[i]) && Number.isFinite(ys[i])) reach = Math.max(reach, rs[i])
    this.reach = reach
    if (!bounds) {
      this.cols = this.rows = 0
      this.start = new Int32Array(1)
      this.items = new Int32Array(0)
      return
    }
    const { minX, minY, maxX, maxY } = bounds
    this.cell = Math.max(MIN_CELL, (maxX - minX) / MAX_SIDE, (maxY - minY) / MAX_SIDE)
    this.x0 = minX
    this.y0 = minY
    this.cols = Math.floor((maxX - minX) / this.cell) + 1
    this.rows = Math.floor((maxY - minY) / this.cell) + 1
    const cells = this.cols * this.rows
    const of = new Int32Array(count)
    const start = new Int32Array(cells + 1)
    for (let i = 0; i < count; i++) {
      of[i] = Number.isFinite(xs[i]) && Number.isFinite(ys[i]) ? this.cellAt(xs[i], ys[i]) : -1
      if (of[i] >= 0) start[of[i] + 1]++
    }
    for (let c = 0; c < cells; c++) start[c + 1] += start[c]
    const fill = start.slice(0, cells)
    const items = new Int32Array(start[cells])
    for (let i = 0; i < count; i++) if (of[i] >= 0) items[fill[of[i]]++] = i
    this.start = start
    this.items = items
  }

  private cellAt(x: number, y: number): number {
    return Math.floor((y - this.y0) / this.cell) * this.cols + Math.floor((x - this.x0) / this.cell)
  }

  private span(lo: number, hi: number, origin: number, count: number): [number, number] {
    return [Math.max(0, Math.floor((lo - origin) / this.cell)), Math.min(count - 1, Math.floor((hi - origin) / this.cell))]
  }

  /** The indexes of the nodes whose shape reaches into the box, in the order of the nodes. */
  inBox(box: WorldBox): Int32Array {
    if (!this.cols) return new Int32Array(0)
    const found = new Int32Array(this.items.length)
    let count = 0
    const [c0, c1] = this.span(box.left - this.reach, box.right + this.reach, this.x0, this.cols)
    const [r0, r1] = this.span(box.top - this.reach, box.bottom + this.reach, this.y0, this.rows)
    for (let row = r0; row <= r1; row++)
      for (let col = c0; col <= c1; col++) {
        const c = row * this.cols + col
        for (let p = this.start[c]; p < this.start[c + 1]; p++) {
          const i = this.items[p]
          const x = this.xs[i]
          const y = this.ys[i]
          const r = this.rs[i]
          if (x + r >= box.left && x - r <= box.right && y + r >= box.top && y - r <= box.bottom) found[count++] = i
        }
      }
    // Drawn in the nodes' order, as the whole map would be: later nodes lie over earlier ones.
    return found.subarray(0, count).sort()
  }

  /** The node nearest to (x, y) whose centre lies within its radius plus `pad`, or -1. */
  nearest(x: number, y: number, pad: number): number {
    if (!this.cols) return -1
    const far = this.reach + pad
    const [c0, c1] = this.span(x - far, x + far, this.x0, this.cols)
    const [r0, r1] = this.span(y - far, y + far, this.y0, this.rows)
    let best = -1
    let bestD = Infinity
    for (let row = r0; row <= r1; row++)
      for (let col = c0; col <= c1; col++) {
        const c = row * this.cols + col
        for (let p = this.start[c]; p < this.start[c + 1]; p++) {
          const i = this.items[p]
          const d = Math.hypot(this.xs[i] - x, this.ys[i] - y)
          if (d <= this.rs[i] + pad && (d < bestD || (d === bestD && i < best))) {
            best = i
            bestD = d
          }
        }
      }
    return best
  }
}
