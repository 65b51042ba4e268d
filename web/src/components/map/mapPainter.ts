// Draws the link map into a 2D context: edges, nodes, the marks of the open note and of search
// hits, and labels. Pure: everything it draws comes in its arguments.
import { EDGE_KIND_NAMES, type Layout, type LayoutNode } from './graph'
import type { NodeGrid } from './mapIndex'
import { worldBox, type Viewport } from './mapViewport'
import { nextTask } from '../../lib/nextTask'
import { runAtOnce, type Steps } from '../../lib/slices'

/** The colours and font of the map, read from the theme by the caller. */
export interface MapInks {
  background: string
  ink: string
  muted: string
  sea: string
  rule: string
  font: string
}

export interface MapScene {
  layout: Layout
  /** Group colours. */
  colors: ReadonlyMap<string, string>
  /** The note under the pointer, else the open one: it and its neighbours stand out. */
  focus: string | null
  /** The open note, ringed. */
  current: string | null
  matches: readonly string[]
  searching: boolean
  /** The layout's nodes by position, as they are now (the still part's, while a layer moves). */
  grid: NodeGrid
  /** One part of a map whose other part stands still: drawn alone, over a picture of the other. */
  layer?: MapLayer
}

/** A map split into the nodes a drag moves and the rest, which stands still meanwhile. */
export interface MapLayer {
  /** 1 for the nodes that move. */
  moving: Uint8Array
  /** The moving nodes' indexes in the nodes' order, and the edges with a moving end. */
  nodes: Int32Array
  edges: Int32Array
  /** The still part (every node and edge but those) or the moving part, drawn over it. */
  part: 'still' | 'moving'
}

/** The moving part of a layout whose `moving` nodes are flagged. */
export function layerOf(layout: Pick<Layout, 'ends'>, moving: Uint8Array): Omit<MapLayer, 'part'> {
  const nodes: number[] = []
  for (let i = 0; i < moving.length; i++) if (moving[i]) nodes.push(i)
  const edges: number[] = []
  const { ends } = layout
  for (let k = 0; k < ends.length / 2; k++) if (ends[2 * k] >= 0 && ends[2 * k + 1] >= 0 && (moving[ends[2 * k]] || moving[ends[2 * k + 1]])) edges.push(k)
  return { moving, nodes: Int32Array.from(nodes), edges: Int32Array.from(edges) }
}

// The moving part's positions, read from its nodes each drawing (the grid holds the still part's).
let layerXs = new Float64Array(0)
let layerYs = new Float64Array(0)

// Shapes of one look go into shared paths of a few hundred each: a stroke or fill call per shape
// was most of a frame, and one path of thousands rasterises slower than several smaller ones.
const PATH_SHAPES = 400

interface Batch {
  paths: Path2D[]
  count: number
}

function pathFor(batch: Batch): Path2D {
  if (batch.count++ % PATH_SHAPES === 0) batch.paths.push(new Path2D())
  return batch.paths[batch.paths.length - 1]
}

export function clear(ctx: CanvasRenderingContext2D, inks: Pick<MapInks, 'background'>): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.fillStyle = inks.background
  ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height)
}

/** Above this many nodes in view the map is drawn as an overview: the nodes all as dots, a
 * sample of the edges and a bounded number of labels, so a drawing costs what a screen holds. */
export const DETAIL_NODES = 4000
/** Edges an overview draws at most, besides those of the focus. */
export const OVERVIEW_EDGES = 3000
/** Labels an overview draws at most; the focus, its neighbours and search hits come first. */
export const OVERVIEW_LABELS = 300
/** Kept from one drawing to the next: a drawing a frame would otherwise feed the collector. */
let edgesInView = new Int32Array(0)

/** Every `stride`-th edge of an overview: a power of two, so a pan that changes the count a
 * little does not change which edges are drawn. */
export function edgeStride(inView: number): number {
  let stride = 1
  while (inView / stride > OVERVIEW_EDGES) stride *= 2
  return stride
}

export function paintMap(ctx: CanvasRenderingContext2D, view: Viewport, scene: MapScene, inks: MapInks): void {
  runAtOnce(paintSteps(ctx, view, scene, inks))
}

/** Loops look at the clock this often (a power of two, less one): a step of a drawing stays far
 * below a slice, and a look at every turn would cost more than the turn. */
const STEP_TURNS = 4095

/** The drawing of `paintMap` in steps: it stops at each yield, so that a caller can spread a large
 * map's drawing over tasks. Run through, it is that drawing. */
export function* paintSteps(ctx: CanvasRenderingContext2D, view: Viewport, scene: MapScene, inks: MapInks): Steps<void> {
  const ratio = ctx.canvas.width / Math.max(1, view.width)
  const layer = scene.layer
  const movingPart = layer?.part === 'moving'
  if (movingPart) {
    ctx.setTransform(1, 0, 0, 1, 0, 0)
    ctx.globalAlpha = 1
  } else clear(ctx, inks)
  const z = view.zoom
  ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * view.ox, ratio * view.oy)
  const { nodes, kinds, ends } = scene.layout
  const { focus, searching } = scene
  // The focus by index: comparing ids along every edge of a large map costs more than its drawing.
  const at = yield* indexOfId(nodes)
  const focusAt = focus === null ? -1 : (at.get(focus) ?? -1)
  const near = new Set<string>(focus ? [focus] : [])
  // A moving node next to the focus has its edge to it among the moving part's edges.
  const focusEdges = layer && movingPart ? layer.edges.length : kinds.length
  if (focusAt >= 0)
    for (let p = 0; p < focusEdges; p++) {
      const k = layer && movingPart ? layer.edges[p] : p
      if (ends[2 * k] === focusAt && ends[2 * k + 1] >= 0) near.add(nodes[ends[2 * k + 1]].node.id)
      else if (ends[2 * k + 1] === focusAt && ends[2 * k] >= 0) near.add(nodes[ends[2 * k]].node.id)
      if ((p & STEP_TURNS) === STEP_TURNS) yield
    }
  const matched = new Set(scene.matches)
  // The world's box in view, with room for the largest shape: what lies outside is not drawn.
  const box = worldBox(view, 20, 30)
  const { left, top, right, bottom } = box
  let inView: Int32Array
  let xs: Float64Array
  let ys: Float64Array
  if (layer && movingPart) {
    if (layerXs.length < nodes.length) [layerXs, layerYs] = [new Float64Array(nodes.length), new Float64Array(nodes.length)]
    ;[xs, ys] = [layerXs, layerYs]
    // Edges reach from the moving nodes to still ones, whose places the grid holds.
    xs.set(scene.grid.xs.subarray(0, Math.min(nodes.length, scene.grid.xs.length)))
    ys.set(scene.grid.ys.subarray(0, Math.min(nodes.length, scene.grid.ys.length)))
    for (const i of layer.nodes) [xs[i], ys[i]] = [nodes[i].x, nodes[i].y]
    inView = layer.nodes.filter((i) => {
      const r = nodes[i].r
      return xs[i] + r >= left && xs[i] - r <= right && ys[i] + r >= top && ys[i] - r <= bottom
    })
  } else {
    ;({ xs, ys } = scene.grid)
    inView = scene.grid.inBox(box)
    if (layer) inView = inView.filter((i) => !layer.moving[i])
  }
  yield
  const overview = inView.length > DETAIL_NODES
  if (edgesInView.length < kinds.length) edgesInView = new Int32Array(kinds.length)
  let count = 0
  const edgeCount = layer && movingPart ? layer.edges.length : kinds.length
  for (let p = 0; p < edgeCount; p++) {
    const k = layer && movingPart ? layer.edges[p] : p
    const i = ends[2 * k]
    const j = ends[2 * k + 1]
    if (i < 0 || j < 0) continue
    if (layer && !movingPart && (layer.moving[i] || layer.moving[j])) continue
    if ((p & STEP_TURNS) === STEP_TURNS) yield
    if ((xs[i] < left && xs[j] < left) || (xs[i] > right && xs[j] > right) || (ys[i] < top && ys[j] < top) || (ys[i] > bottom && ys[j] > bottom)) continue
    edgesInView[count++] = k
  }
  const stride = overview ? edgeStride(count) : 1
  const edgeBatches = new Map<string, Batch & { kind: string; touches: boolean }>()
  for (let p = 0; p < count; p++) {
    if ((p & STEP_TURNS) === STEP_TURNS) yield
    const k = edgesInView[p]
    const kind = EDGE_KIND_NAMES[kinds[k]]
    const touches = focusAt >= 0 && (ends[2 * k] === focusAt || ends[2 * k + 1] === focusAt)
    if (!touches && k % stride !== 0) continue
    const key = `${kind}${touches}`
    let batch = edgeBatches.get(key)
    if (!batch) edgeBatches.set(key, (batch = { kind, touches, paths: [], count: 0 }))
    const path = pathFor(batch)
    path.moveTo(xs[ends[2 * k]], ys[ends[2 * k]])
    path.lineTo(xs[ends[2 * k + 1]], ys[ends[2 * k + 1]])
  }
  for (const { kind, touches, paths } of edgeBatches.values()) {
    ctx.setLineDash(kind === 'tree' ? [4 / z, 4 / z] : kind === 'file' ? [1.5 / z, 3 / z] : [])
    ctx.strokeStyle = touches ? inks.sea : inks.rule
    ctx.globalAlpha = touches ? 0.95 : searching || focus ? 0.3 : kind === 'link' ? 0.7 : 0.55
    ctx.lineWidth = (touches ? 1.8 : 1) / Math.sqrt(z)
    for (const path of paths) {
      ctx.stroke(path)
      yield
    }
  }
  ctx.setLineDash([])
  yield
  const dimmed = (id: string) => (searching && !matched.has(id)) || (!!focus && !near.has(id))
  const fillOf = (n: LayoutNode) => (n.node.kind === 'file' ? inks.muted : (scene.colors.get(n.node.group) ?? inks.sea))
  let shown: LayoutNode | undefined
  const rings = new Path2D()
  for (let p = 0; p < inView.length; p++) {
    if ((p & STEP_TURNS) === STEP_TURNS) yield
    const n = nodes[inView[p]]
    if (n.node.id === scene.current) shown = n
    if (matched.has(n.node.id)) {
      rings.moveTo(n.x + n.r + 4 / z, n.y)
      rings.arc(n.x, n.y, n.r + 4 / z, 0, Math.PI * 2)
    }
  }
  if (overview) {
    yield* stampSteps(ctx, view, nodes, inView, fillOf, (n) => dimmed(n.node.id))
    ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * view.ox, ratio * view.oy)
  } else {
    const nodeBatches = new Map<string, Batch & { fill: string; dim: boolean }>()
    for (const i of inView) {
      const n = nodes[i]
      const dim = dimmed(n.node.id)
      const fill = fillOf(n)
      const key = `${fill}${dim}`
      let batch = nodeBatches.get(key)
      if (!batch) nodeBatches.set(key, (batch = { fill, dim, paths: [], count: 0 }))
      const path = pathFor(batch)
      if (n.node.kind === 'folder') {
        path.roundRect(n.x - n.r, n.y - n.r, 2 * n.r, 2 * n.r, 0.35 * n.r)
      } else if (n.node.kind === 'file') {
        const d = 1.3 * n.r
        path.moveTo(n.x, n.y - d)
        path.lineTo(n.x + d, n.y)
        path.lineTo(n.x, n.y + d)
        path.lineTo(n.x - d, n.y)
        path.closePath()
      } else {
        path.moveTo(n.x + n.r, n.y)
        path.arc(n.x, n.y, n.r, 0, Math.PI * 2)
      }
    }
    for (const { fill, dim, paths } of nodeBatches.values()) {
      ctx.globalAlpha = dim ? 0.25 : 1
      ctx.fillStyle = fill
      for (const path of paths) {
        ctx.fill(path)
        yield
      }
    }
  }
  ctx.globalAlpha = 1
  if (shown) {
    ctx.beginPath()
    ctx.strokeStyle = inks.ink
    ctx.lineWidth = 2.5 / z
    ctx.globalAlpha = dimmed(shown.node.id) ? 0.25 : 1
    if (shown.node.kind === 'folder') ctx.roundRect(shown.x - shown.r, shown.y - shown.r, 2 * shown.r, 2 * shown.r, 0.35 * shown.r)
    else ctx.arc(shown.x, shown.y, shown.r, 0, Math.PI * 2)
    ctx.stroke()
  }
  ctx.globalAlpha = 1
  if (matched.size) {
    ctx.strokeStyle = inks.sea
    ctx.lineWidth = 2 / z
    ctx.stroke(rings)
  }
  yield
  yield* paintLabels(ctx, scene, z, box, { near, matched, at, budget: overview ? OVERVIEW_LABELS : Infinity }, inks)
  ctx.globalAlpha = 1
}

/** The picture of the still part, then the moving part drawn over it. */
export function paintOver(ctx: CanvasRenderingContext2D, view: Viewport, still: CanvasImageSource, scene: MapScene, inks: MapInks): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.globalAlpha = 1
  ctx.drawImage(still, 0, 0)
  paintMap(ctx, view, scene, inks)
  ctx.globalAlpha = 1
}

/** Node indexes by id, made once per layout. */
const idIndex = new WeakMap<readonly LayoutNode[], Map<string, number>>()
function* indexOfId(nodes: readonly LayoutNode[]): Steps<Map<string, number>> {
  const made = idIndex.get(nodes)
  if (made) return made
  const at = new Map<string, number>()
  for (let i = 0; i < nodes.length; i++) {
    if ((i & STEP_TURNS) === STEP_TURNS) yield
    at.set(nodes[i].node.id, i)
  }
  idIndex.set(nodes, at)
  return at
}

const LABEL_TURNS = 255

function* paintLabels(
  ctx: CanvasRenderingContext2D,
  scene: MapScene,
  z: number,
  box: { left: number; top: number; right: number; bottom: number },
  marks: { matched: ReadonlySet<string>; near: ReadonlySet<string>; at: ReadonlyMap<string, number>; budget: number },
  inks: MapInks,
): Steps<void> {
  const { focus, searching } = scene
  const { matched, near, at, budget } = marks
  const nodes = scene.layout.nodes
  ctx.font = `500 ${12 / Math.max(z, 0.5)}px ${inks.font}`
  ctx.textAlign = 'center'
  ctx.textBaseline = 'top'
  // A label may reach out sideways past its node by half its width.
  const reach = 130 / z
  const inReach = (n: LayoutNode) => n.x >= box.left - reach && n.x <= box.right + reach && n.y >= box.top && n.y <= box.bottom
  const label = (n: LayoutNode, strong: boolean) => {
    const id = n.node.id
    ctx.globalAlpha = searching && !matched.has(id) ? 0.25 : focus && !near.has(id) ? 0.35 : 1
    ctx.fillStyle = strong ? inks.ink : inks.muted
    const name = n.node.name.length > 34 ? n.node.name.slice(0, 33) + '…' : n.node.name
    ctx.fillText(name, n.x, n.y + n.r + 3 / z)
  }
  let left = budget
  // The focus, its neighbours and the hits first, found by id: a budget never hides them, and
  // a map of thousands is not walked for the few.
  const strong = new Set<string>(matched)
  if (focus) strong.add(focus)
  if (!searching) for (const id of near) strong.add(id)
  const layer = scene.layer
  const inPart = (i: number) => !layer || (layer.moving[i] === 1) === (layer.part === 'moving')
  const firsts = [...strong].flatMap((id) => at.get(id) ?? []).sort((a, b) => a - b)
  for (const i of firsts) if (inPart(i) && inReach(nodes[i]) && left-- > 0) label(nodes[i], true)
  // Others only at the zooms that label them.
  if (z < 0.5) return
  let labelled = 0
  const candidates = layer?.part === 'moving' ? layer.nodes : scene.grid.inBox({ ...box, left: box.left - reach, right: box.right + reach })
  for (const i of candidates) {
    if (!inPart(i)) continue
    const n = nodes[i]
    const kind = n.node.kind
    if (strong.has(n.node.id) || !inReach(n)) continue
    if (!((kind === 'folder' && z >= 0.5) || (kind === 'note' && n.node.degree >= 5 && z >= 0.7) || z >= 1.6)) continue
    if (left-- <= 0) return
    label(n, false)
    // Text is the dearest shape: a close zoom on a large map labels thousands.
    if ((++labelled & LABEL_TURNS) === 0) yield
  }
}

// ---- the overview's nodes, written as pixels

let stampImage: ImageData | null = null
const STAMP_BAND = 256
let stampCanvas: HTMLCanvasElement | OffscreenCanvas | null = null
const rgbOf = new Map<string, number>()

/** A colour as the bytes of a pixel (little-endian RGBA without the alpha), via the canvas's own
 * parser: any CSS colour the theme gives. */
function rgb(ctx: CanvasRenderingContext2D, color: string): number {
  let v = rgbOf.get(color)
  if (v !== undefined) return v
  ctx.fillStyle = '#000'
  ctx.fillStyle = color
  const hex = String(ctx.fillStyle)
  const m = /^#([0-9a-f]{6})$/i.exec(hex) ?? null
  const rgba = m ? null : /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(hex)
  const [r, g, b] = m ? [0, 2, 4].map((o) => parseInt(m[1].slice(o, o + 2), 16)) : rgba ? [1, 2, 3].map((k) => Number(rgba[k])) : [0, 0, 0]
  v = r | (g << 8) | (b << 16)
  rgbOf.set(color, v)
  return v
}

/** Each node as its shape in pixels (a disc, a square, a diamond), without smoothing: at an
 * overview's size that is what a path would give, at a small share of its cost. */
function* stampSteps(
  ctx: CanvasRenderingContext2D,
  view: Viewport,
  nodes: readonly LayoutNode[],
  order: ArrayLike<number>,
  fill: (n: LayoutNode) => string,
  dim: (n: LayoutNode) => boolean,
): Steps<void> {
  const w = ctx.canvas.width
  const h = ctx.canvas.height
  if (!w || !h) return
  if (!stampImage || stampImage.width !== w || stampImage.height !== h) stampImage = new ImageData(w, h)
  const px = new Uint32Array(stampImage.data.buffer)
  px.fill(0)
  const scale = (ctx.canvas.width / Math.max(1, view.width)) * view.zoom
  const ox = (ctx.canvas.width / Math.max(1, view.width)) * view.ox
  const oy = (ctx.canvas.width / Math.max(1, view.width)) * view.oy
  for (let k = 0; k < order.length; k++) {
    if ((k & STEP_TURNS) === STEP_TURNS) yield
    const n = nodes[order[k]]
    // Two lookups, not a pair a node: tens of thousands of small arrays a drawing feed the collector.
    const value = (rgb(ctx, fill(n)) | ((dim(n) ? 64 : 255) << 24)) >>> 0
    const cx = n.x * scale + ox
    const cy = n.y * scale + oy
    const kind = n.node.kind
    const half = Math.max(0.5, (kind === 'file' ? 1.3 : 1) * n.r * scale)
    const x0 = Math.max(0, Math.floor(cx - half))
    const x1 = Math.min(w - 1, Math.ceil(cx + half) - 1)
    const y0 = Math.max(0, Math.floor(cy - half))
    const y1 = Math.min(h - 1, Math.ceil(cy + half) - 1)
    // Small ones as squares: below a few pixels a disc is one.
    const shaped = half >= 2 && kind !== 'folder'
    for (let y = y0; y <= y1; y++) {
      const dy = y + 0.5 - cy
      const row = y * w
      for (let x = x0; x <= x1; x++) {
        if (shaped) {
          const dx = x + 0.5 - cx
          if (kind === 'file' ? Math.abs(dx) + Math.abs(dy) > half : dx * dx + dy * dy > half * half) continue
        }
        px[row + x] = value
      }
    }
  }
  if (!stampCanvas || stampCanvas.width !== w || stampCanvas.height !== h) {
    stampCanvas = canvasOf(w, h)
  }
  const stampCtx = stampCanvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null
  if (!stampCtx) return
  // In bands: a whole large canvas's pixels at once are a step longer than a slice.
  for (let y = 0; y < h; y += STAMP_BAND) {
    yield
    const band = Math.min(STAMP_BAND, h - y)
    stampCtx.putImageData(stampImage, 0, 0, 0, y, w, band)
    ctx.setTransform(1, 0, 0, 1, 0, 0)
    ctx.globalAlpha = 1
    ctx.drawImage(stampCanvas, 0, y, w, band, 0, y, w, band)
  }
}

/** A picture of the map taken at `taken`, drawn where `view` now puts it. */
export function paintMoved(
  ctx: CanvasRenderingContext2D,
  view: Viewport,
  picture: CanvasImageSource,
  taken: Pick<Viewport, 'zoom' | 'ox' | 'oy'>,
  inks: Pick<MapInks, 'background'>,
): void {
  const ratio = ctx.canvas.width / Math.max(1, view.width)
  const k = view.zoom / taken.zoom
  clear(ctx, inks)
  ctx.setTransform(k, 0, 0, k, ratio * (view.ox - taken.ox * k), ratio * (view.oy - taken.oy * k))
  ctx.drawImage(picture, 0, 0)
}

/** A canvas off the page, where the browser has them. */
function canvasOf(width: number, height: number): HTMLCanvasElement | OffscreenCanvas {
  return typeof OffscreenCanvas === 'undefined' ? Object.assign(document.createElement('canvas'), { width, height }) : new OffscreenCanvas(width, height)
}

/** Draws a map over as many tasks as it takes, a slice of time each, into a picture of its own
 * that goes onto the canvas whole once done: meanwhile the canvas keeps its previous frame, and
 * the page's thread stays free for input and frames. A drawing that fits in one slice is shown in
 * the call that asked for it. */
export class SlicedPainter {
  private steps: Steps<void> | null = null
  private target: CanvasRenderingContext2D | null = null
  private picture: HTMLCanvasElement | OffscreenCanvas | null = null
  private done: ((worked: number) => void) | null = null
  private worked = 0
  private ticket = 0

  constructor(
    private readonly sliceMs = 8,
    private readonly later: (go: () => void) => void = (go) => void nextTask().then(go),
    private readonly now: () => number = () => performance.now(),
  ) {}

  get busy(): boolean {
    return this.steps !== null
  }

  /** A drawing in place of any still in the making; `done` hears when it is on the canvas, with
   * the milliseconds its slices took. */
  paint(ctx: CanvasRenderingContext2D, view: Viewport, scene: MapScene, inks: MapInks, done?: (worked: number) => void): void {
    this.cancel()
    const { width, height } = ctx.canvas
    if (!this.picture || this.picture.width !== width || this.picture.height !== height) {
      this.picture = canvasOf(width, height)
    }
    const pictureCtx = this.picture.getContext('2d') as CanvasRenderingContext2D | null
    if (!pictureCtx) {
      paintMap(ctx, view, scene, inks)
      return done?.(0)
    }
    this.target = ctx
    this.done = done ?? null
    this.worked = 0
    // The view as it is now: a pan or zoom meanwhile must not reach half the drawing.
    this.steps = paintSteps(pictureCtx, { ...view }, scene, inks)
    this.slice(++this.ticket)
  }

  /** The drawing in the making, finished now: for a caller that must read the canvas. */
  finish(): void {
    if (!this.steps) return
    const started = this.now()
    runAtOnce(this.steps)
    this.worked += this.now() - started
    this.show()
  }

  cancel(): void {
    this.ticket++
    this.steps = null
    this.target = null
    this.done = null
  }

  private slice(ticket: number): void {
    if (ticket !== this.ticket || !this.steps) return
    const started = this.now()
    const until = started + this.sliceMs
    let end: boolean
    try {
      do end = !!this.steps.next().done
      while (!end && this.now() < until)
    } catch (fault) {
      // A drawing that broke must not hold back every one after it.
      this.cancel()
      throw fault
    }
    this.worked += this.now() - started
    if (end) this.show()
    else this.later(() => this.slice(ticket))
  }

  private show(): void {
    const { target, picture, done, worked } = this
    this.cancel()
    if (!target || !picture) return
    target.setTransform(1, 0, 0, 1, 0, 0)
    target.globalAlpha = 1
    target.drawImage(picture, 0, 0)
    done?.(worked)
  }
}
