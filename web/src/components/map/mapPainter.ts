// Draws the link map into a 2D context: edges, nodes, the marks of the open note and of search
// hits, and labels. Pure: everything it draws comes in its arguments.
import type { Layout, LayoutNode } from './graph'
import type { NodeGrid } from './mapIndex'
import { worldBox, type Viewport } from './mapViewport'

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
  /** The layout's nodes by position, as they are now. */
  grid: NodeGrid
}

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
export const OVERVIEW_EDGES = 6000
/** Labels an overview draws at most; the focus, its neighbours and search hits come first. */
export const OVERVIEW_LABELS = 300
/** A node smaller than this on screen (its radius in pixels) is drawn as a square dot. */
const DOT_RADIUS_PX = 1.5

/** Every `stride`-th edge of an overview: a power of two, so a pan that changes the count a
 * little does not change which edges are drawn. */
export function edgeStride(inView: number): number {
  let stride = 1
  while (inView / stride > OVERVIEW_EDGES) stride *= 2
  return stride
}

export function paintMap(ctx: CanvasRenderingContext2D, view: Viewport, scene: MapScene, inks: MapInks): void {
  const ratio = ctx.canvas.width / Math.max(1, view.width)
  clear(ctx, inks)
  const z = view.zoom
  ctx.setTransform(ratio * z, 0, 0, ratio * z, ratio * view.ox, ratio * view.oy)
  const { nodes, edges, ends } = scene.layout
  const { focus, searching } = scene
  const near = new Set<string>(focus ? [focus] : [])
  if (focus) for (const e of edges) if (e.a === focus || e.b === focus) near.add(e.a === focus ? e.b : e.a)
  const matched = new Set(scene.matches)
  // The world's box in view, with room for the largest shape: what lies outside is not drawn.
  const box = worldBox(view, 20, 30)
  const { left, top, right, bottom } = box
  const inView = scene.grid.inBox(box)
  const overview = inView.length > DETAIL_NODES
  const seen = (a: LayoutNode, b: LayoutNode) =>
    !(Math.max(a.x, b.x) < left || Math.min(a.x, b.x) > right || Math.max(a.y, b.y) < top || Math.min(a.y, b.y) > bottom)
  let stride = 1
  if (overview) {
    let count = 0
    for (let k = 0; k < edges.length; k++) {
      const a = nodes[ends[2 * k]]
      const b = nodes[ends[2 * k + 1]]
      if (a && b && seen(a, b)) count++
    }
    stride = edgeStride(count)
  }
  const edgeBatches = new Map<string, Batch & { kind: string; touches: boolean }>()
  for (let k = 0; k < edges.length; k++) {
    const a = nodes[ends[2 * k]]
    const b = nodes[ends[2 * k + 1]]
    if (!a || !b || !seen(a, b)) continue
    const e = edges[k]
    const touches = !!focus && (e.a === focus || e.b === focus)
    if (!touches && k % stride !== 0) continue
    const key = `${e.kind}${touches}`
    let batch = edgeBatches.get(key)
    if (!batch) edgeBatches.set(key, (batch = { kind: e.kind, touches, paths: [], count: 0 }))
    const path = pathFor(batch)
    path.moveTo(a.x, a.y)
    path.lineTo(b.x, b.y)
  }
  for (const { kind, touches, paths } of edgeBatches.values()) {
    ctx.setLineDash(kind === 'tree' ? [4 / z, 4 / z] : kind === 'file' ? [1.5 / z, 3 / z] : [])
    ctx.strokeStyle = touches ? inks.sea : inks.rule
    ctx.globalAlpha = touches ? 0.95 : searching || focus ? 0.3 : kind === 'link' ? 0.7 : 0.55
    ctx.lineWidth = (touches ? 1.8 : 1) / Math.sqrt(z)
    for (const path of paths) ctx.stroke(path)
  }
  ctx.setLineDash([])
  const dimmed = (id: string) => (searching && !matched.has(id)) || (!!focus && !near.has(id))
  const nodeBatches = new Map<string, Batch & { fill: string; dim: boolean }>()
  let shown: LayoutNode | undefined
  const rings = new Path2D()
  const dot = DOT_RADIUS_PX / z
  for (const i of inView) {
    const n = nodes[i]
    if (n.node.id === scene.current) shown = n
    if (matched.has(n.node.id)) {
      rings.moveTo(n.x + n.r + 4 / z, n.y)
      rings.arc(n.x, n.y, n.r + 4 / z, 0, Math.PI * 2)
    }
    const dim = dimmed(n.node.id)
    const fill = n.node.kind === 'file' ? inks.muted : (scene.colors.get(n.node.group) ?? inks.sea)
    const key = `${fill}${dim}`
    let batch = nodeBatches.get(key)
    if (!batch) nodeBatches.set(key, (batch = { fill, dim, paths: [], count: 0 }))
    const path = pathFor(batch)
    if (n.r < dot) {
      // Too small for its shape to show: a square of its size, far cheaper to fill than a curve.
      path.rect(n.x - n.r, n.y - n.r, 2 * n.r, 2 * n.r)
    } else if (n.node.kind === 'folder') {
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
    for (const path of paths) ctx.fill(path)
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
  paintLabels(ctx, nodes, scene.grid, z, box, { focus, searching, matched, near, budget: overview ? OVERVIEW_LABELS : Infinity }, inks)
  ctx.globalAlpha = 1
}

function paintLabels(
  ctx: CanvasRenderingContext2D,
  nodes: readonly LayoutNode[],
  grid: NodeGrid,
  z: number,
  box: { left: number; top: number; right: number; bottom: number },
  marks: { focus: string | null; searching: boolean; matched: ReadonlySet<string>; near: ReadonlySet<string>; budget: number },
  inks: MapInks,
): void {
  const { focus, searching, matched, near, budget } = marks
  ctx.font = `500 ${12 / Math.max(z, 0.5)}px ${inks.font}`
  ctx.textAlign = 'center'
  ctx.textBaseline = 'top'
  const strongOf = (id: string) => id === focus || matched.has(id) || (!searching && near.has(id))
  const label = (n: LayoutNode, strong: boolean) => {
    const id = n.node.id
    ctx.globalAlpha = searching && !matched.has(id) ? 0.25 : focus && !near.has(id) ? 0.35 : 1
    ctx.fillStyle = strong ? inks.ink : inks.muted
    const name = n.node.name.length > 34 ? n.node.name.slice(0, 33) + '…' : n.node.name
    ctx.fillText(name, n.x, n.y + n.r + 3 / z)
  }
  // A label may reach out sideways past its node by half its width.
  const reach = 130 / z
  const candidates = grid.inBox({ ...box, left: box.left - reach, right: box.right + reach })
  let left = budget
  // The strong labels first, so that a budget never hides the focus or a hit.
  const rest: LayoutNode[] = []
  for (const i of candidates) {
    const n = nodes[i]
    if (strongOf(n.node.id)) {
      if (left-- > 0) label(n, true)
      continue
    }
    const kind = n.node.kind
    if ((kind === 'folder' && z >= 0.5) || (kind === 'note' && n.node.degree >= 5 && z >= 0.7) || z >= 1.6) rest.push(n)
  }
  for (const n of rest) if (left-- > 0) label(n, false)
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
