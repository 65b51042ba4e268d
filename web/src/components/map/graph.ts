// The link map's model: the graph of notes, folders and files, its groups and colours, the
// filters, and the force layout that places it.
import { ROLE } from '../../api/constants'
import type { LocalNode } from '../../api/types'
import { parseTags } from '../../lib/rules'

export type GraphKind = 'note' | 'file' | 'folder'
export type EdgeKind = 'link' | 'tree' | 'file'

export interface GraphNode {
  id: string
  name: string
  kind: GraphKind
  group: string
  degree: number
  tags: string[]
}

export interface GraphEdge {
  a: string
  b: string
  kind: EdgeKind
}

export interface Graph {
  nodes: GraphNode[]
  edges: GraphEdge[]
  colors: Map<string, string>
  depth: number
}

export const GROUP_PALETTE = ['#2b8aa8', '#d9622b', '#1d8a54', '#8a4fd1', '#a9690a', '#d1342f', '#2b6cc4', '#a8325e']

/** The change stamp of a node list: a new one means the map reloads. */
export function changeSum(nodes: readonly LocalNode[]): number {
  let sum = 0
  for (const n of nodes) sum += n.updated_timestamp + (n.deleted ? 1 : 0)
  return sum
}

const kindOf = (role: number): GraphKind => (role === ROLE.document ? 'note' : role === ROLE.resource ? 'file' : 'folder')

/** Ancestors from the top down; stops at a missing parent or a cycle. */
function ancestors(id: string, byId: Map<string, LocalNode>): string[] {
  const chain: string[] = []
  const seen = new Set([id])
  let parent = byId.get(id)?.parent_id ?? null
  while (parent !== null && byId.has(parent) && !seen.has(parent)) {
    seen.add(parent)
    chain.push(parent)
    parent = byId.get(parent)!.parent_id
  }
  return chain.reverse()
}

export function groupingDepth(chains: readonly string[][]): number {
  const longest = Math.max(0, ...chains.map((c) => c.length))
  let best = 0
  let bestCount = -1
  for (let depth = 0; depth < longest; depth++) {
    const distinct = new Set(chains.filter((c) => c.length > depth).map((c) => c[depth])).size
    if (distinct >= 3) return depth
    if (distinct > bestCount) {
      best = depth
      bestCount = distinct
    }
  }
  return best
}

export function buildGraph(all: readonly LocalNode[], links: ReadonlyArray<readonly [string, string]>, usage: Readonly<Record<string, readonly string[]>>): Graph {
  const live = all.filter((n) => !n.deleted)
  const byId = new Map(live.map((n) => [n.id, n]))
  const nodes = new Map<string, GraphNode>()
  for (const n of live) {
    const kind = kindOf(n.role)
    nodes.set(n.id, { id: n.id, name: n.name || (kind === 'file' ? 'Файл' : 'Без названия'), kind, group: '', degree: 0, tags: kind === 'note' ? parseTags(n.tags) : [] })
  }
  const edges: GraphEdge[] = []
  const pairs = new Set<string>()
  for (const [from, to] of links) {
    const a = nodes.get(from)
    const b = nodes.get(to)
    if (from === to || a?.kind !== 'note' || b?.kind !== 'note') continue
    const key = from < to ? `${from}\n${to}` : `${to}\n${from}`
    if (pairs.has(key)) continue
    pairs.add(key)
    edges.push({ a: from, b: to, kind: 'link' })
    a.degree++
    b.degree++
  }
  for (const n of live) {
    if (n.role === ROLE.resource || n.parent_id === null) continue
    const parent = nodes.get(n.parent_id)
    if (!parent || parent.kind !== 'folder') continue
    edges.push({ a: parent.id, b: n.id, kind: 'tree' })
    parent.degree++
    if (kindOf(n.role) !== 'note') nodes.get(n.id)!.degree++
  }
  const fileNote = new Map<string, string>()
  for (const [fileId, noteIds] of Object.entries(usage)) {
    const file = nodes.get(fileId)
    if (file?.kind !== 'file') continue
    for (const noteId of new Set(noteIds)) {
      if (nodes.get(noteId)?.kind !== 'note') continue
      edges.push({ a: noteId, b: fileId, kind: 'file' })
      file.degree++
      if (!fileNote.has(fileId)) fileNote.set(fileId, noteId)
    }
  }
  const noteChains = new Map<string, string[]>()
  for (const n of nodes.values()) if (n.kind === 'note') noteChains.set(n.id, ancestors(n.id, byId))
  const depth = groupingDepth([...noteChains.values()])
  for (const n of nodes.values()) {
    if (n.kind === 'note') n.group = noteChains.get(n.id)![depth] ?? ''
    else if (n.kind === 'folder') n.group = [...ancestors(n.id, byId), n.id][depth] ?? ''
  }
  for (const n of nodes.values()) if (n.kind === 'file') n.group = nodes.get(fileNote.get(n.id) ?? '')?.group ?? ''
  return { nodes: [...nodes.values()], edges, colors: groupColors([...nodes.values()]), depth }
}

function groupColors(nodes: readonly GraphNode[]): Map<string, string> {
  const sizes = new Map<string, number>()
  for (const n of nodes) if (n.group) sizes.set(n.group, (sizes.get(n.group) ?? 0) + 1)
  const order = [...sizes].sort((x, y) => y[1] - x[1] || (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0))
  return new Map(order.map(([g], i) => [g, GROUP_PALETTE[i % GROUP_PALETTE.length]]))
}

export interface MapFilters {
  mode: 'all' | 'near'
  depth: number
  folders: boolean
  files: boolean
  orphans: boolean
  hiddenGroups: ReadonlySet<string>
  tags: ReadonlySet<string>
  current: string | null
}

export const defaultFilters = (): MapFilters => ({
  mode: 'all',
  depth: 2,
  folders: true,
  files: false,
  orphans: false,
  hiddenGroups: new Set(),
  tags: new Set(),
  current: null,
})

export function filterGraph(graph: Graph, f: MapFilters): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const tagKeys = new Set([...f.tags].map((t) => t.toLowerCase()))
  let kept = new Set(
    graph.nodes
      .filter((n) => {
        if (f.hiddenGroups.has(n.group)) return false
        if (n.kind === 'folder' && !f.folders) return false
        if (n.kind === 'file' && !f.files) return false
        return n.kind !== 'note' || tagKeys.size === 0 || n.tags.some((t) => tagKeys.has(t.toLowerCase()))
      })
      .map((n) => n.id),
  )
  const shownEdges = () =>
    graph.edges.filter((e) => kept.has(e.a) && kept.has(e.b) && (e.kind !== 'tree' || f.folders) && (e.kind !== 'file' || f.files))
  const kindOfId = new Map(graph.nodes.map((n) => [n.id, n.kind]))
  const prune = () => {
    const touched = new Set(shownEdges().flatMap((e) => [e.a, e.b]))
    kept = new Set([...kept].filter((id) => kindOfId.get(id) === 'note' || touched.has(id)))
  }
  prune()
  if (f.mode === 'near') {
    const start = f.current && kindOfId.get(f.current) === 'note' && kept.has(f.current) ? f.current : null
    const near = new Set<string>()
    if (start) {
      const adjacent = new Map<string, string[]>()
      for (const e of shownEdges()) {
        adjacent.set(e.a, [...(adjacent.get(e.a) ?? []), e.b])
        adjacent.set(e.b, [...(adjacent.get(e.b) ?? []), e.a])
      }
      let ring = [start]
      near.add(start)
      for (let step = 0; step < f.depth; step++) {
        ring = ring.flatMap((id) => adjacent.get(id) ?? []).filter((id) => !near.has(id) && (near.add(id), true))
      }
    }
    kept = near
  } else if (!f.orphans) {
    const touched = new Set(shownEdges().flatMap((e) => [e.a, e.b]))
    kept = new Set([...kept].filter((id) => touched.has(id)))
  }
  prune()
  return { nodes: graph.nodes.filter((n) => kept.has(n.id)), edges: shownEdges() }
}

// ---- layout

export interface LayoutNode {
  node: GraphNode
  x: number
  y: number
  vx: number
  vy: number
  r: number
  fixed: boolean
}

export interface Layout {
  nodes: LayoutNode[]
  edges: GraphEdge[]
  temperature: number
  ticks: number
}

export const COOL_AT = 0.015

export function radiusOf(n: GraphNode): number {
  if (n.kind === 'file') return 3.5
  if (n.kind === 'folder') return 6 + 0.5 * Math.min(n.degree, 12)
  return 4 + 1.1 * Math.min(n.degree, 10)
}

/** A small seedable source, so scenarios and tests can fix the starting positions. */
export function seededRandom(seed: number): () => number {
  let s = seed >>> 0
  return () => {
    s = (s + 0x6d2b79f5) >>> 0
    let t = s
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

export function layOut(previous: Layout | null, shown: { nodes: GraphNode[]; edges: GraphEdge[] }, random: () => number): Layout {
  const before = new Map((previous?.nodes ?? []).map((l) => [l.node.id, l]))
  const nodes = shown.nodes.map((node) => {
    const old = before.get(node.id)
    if (old) return { ...old, node, r: radiusOf(node) }
    const angle = random() * Math.PI * 2
    const distance = 40 + 120 * random()
    return { node, x: Math.cos(angle) * distance, y: Math.sin(angle) * distance, vx: 0, vy: 0, r: radiusOf(node), fixed: false }
  })
  return { nodes, edges: shown.edges, temperature: 1, ticks: 0 }
}

// Repulsion reaches 300 px (d² 90,000). A quadtree over the nodes stands in for the all-pairs sum:
// a cell seen from farther than its side over THETA pushes as its nodes' count at their centre,
// nearer cells are opened, and the few nodes of a leaf push one by one. Cells wholly beyond the
// reach are skipped, so the cost follows the nodes within reach, not the square of all of them.
const REACH2 = 90_000
const THETA2 = 0.7 * 0.7
const LEAF = 4

/** Cells in flat arrays; a cell's four children sit next to each other from `child` (−1: a leaf). */
class Tree {
  order: Int32Array
  x0: Float64Array
  y0: Float64Array
  side: Float64Array
  cx: Float64Array
  cy: Float64Array
  count: Int32Array
  child: Int32Array
  from: Int32Array
  cells = 0

  constructor(n: number) {
    this.order = Int32Array.from({ length: n }, (_, i) => i)
    const room = 16 + n
    this.x0 = new Float64Array(room)
    this.y0 = new Float64Array(room)
    this.side = new Float64Array(room)
    this.cx = new Float64Array(room)
    this.cy = new Float64Array(room)
    this.count = new Int32Array(room)
    this.child = new Int32Array(room)
    this.from = new Int32Array(room)
  }

  alloc(k: number): number {
    if (this.cells + k > this.count.length) {
      const room = 2 * (this.cells + k)
      const wider = <T extends Float64Array | Int32Array>(a: T): T => {
        const b = new (a.constructor as new (n: number) => T)(room)
        b.set(a)
        return b
      }
      this.x0 = wider(this.x0)
      this.y0 = wider(this.y0)
      this.side = wider(this.side)
      this.cx = wider(this.cx)
      this.cy = wider(this.cy)
      this.count = wider(this.count)
      this.child = wider(this.child)
      this.from = wider(this.from)
    }
    const first = this.cells
    this.cells += k
    return first
  }
}

function buildTree(xs: Float64Array, ys: Float64Array): Tree {
  const n = xs.length
  const t = new Tree(n)
  const scratch = new Int32Array(n)
  const ends = new Int32Array(5)
  const init = (c: number, x0: number, y0: number, side: number, from: number, to: number): void => {
    t.x0[c] = x0
    t.y0[c] = y0
    t.side[c] = side
    t.from[c] = from
    t.count[c] = to - from
    t.child[c] = -1
    if (to === from) return
    // Many nodes on one spot stop splitting once the side is tiny (and a runaway one never splits).
    if (to - from <= LEAF || !(side >= 1e-3 && side < 1e12)) {
      let sx = 0
      let sy = 0
      for (let k = from; k < to; k++) {
        sx += xs[t.order[k]]
        sy += ys[t.order[k]]
      }
      t.cx[c] = sx / (to - from)
      t.cy[c] = sy / (to - from)
      return
    }
    const half = side / 2
    const mx = x0 + half
    const my = y0 + half
    ends.fill(0)
    for (let k = from; k < to; k++) {
      const i = t.order[k]
      ends[(xs[i] >= mx ? 1 : 0) + (ys[i] >= my ? 2 : 0) + 1]++
    }
    ends[0] = from
    for (let q = 1; q <= 4; q++) ends[q] += ends[q - 1]
    const bounds = [ends[0], ends[1], ends[2], ends[3], ends[4]]
    for (let k = from; k < to; k++) {
      const i = t.order[k]
      scratch[ends[(xs[i] >= mx ? 1 : 0) + (ys[i] >= my ? 2 : 0)]++] = i
    }
    for (let k = from; k < to; k++) t.order[k] = scratch[k]
    const first = t.alloc(4)
    t.child[c] = first
    let sx = 0
    let sy = 0
    for (let q = 0; q < 4; q++) {
      init(first + q, q & 1 ? mx : x0, q & 2 ? my : y0, half, bounds[q], bounds[q + 1])
      const k = first + q
      sx += t.cx[k] * t.count[k]
      sy += t.cy[k] * t.count[k]
    }
    t.cx[c] = sx / (to - from)
    t.cy[c] = sy / (to - from)
  }
  if (n) {
    let minX = Infinity
    let minY = Infinity
    let maxX = -Infinity
    let maxY = -Infinity
    for (let i = 0; i < n; i++) {
      minX = Math.min(minX, xs[i])
      maxX = Math.max(maxX, xs[i])
      minY = Math.min(minY, ys[i])
      maxY = Math.max(maxY, ys[i])
    }
    // A little wider than the bounds, so the largest coordinates fall inside the last quadrant.
    init(t.alloc(1), minX, minY, Math.max(maxX - minX, maxY - minY, 1e-3) * (1 + 1e-9) + 1e-9, 0, n)
  }
  return t
}

/** Adds to every node's velocity its push from the nodes within reach. */
function repel(nodes: readonly LayoutNode[], temperature: number, random: () => number): void {
  const n = nodes.length
  const xs = new Float64Array(n)
  const ys = new Float64Array(n)
  for (let i = 0; i < n; i++) {
    xs[i] = nodes[i].x
    ys[i] = nodes[i].y
  }
  const { order, x0, y0, side, cx, cy, count, child, from } = buildTree(xs, ys)
  const stack = new Int32Array(64 * 4)
  for (let i = 0; i < n; i++) {
    const px = xs[i]
    const py = ys[i]
    let fx = 0
    let fy = 0
    let top = 0
    stack[top++] = 0
    while (top) {
      const c = stack[--top]
      if (!count[c]) continue
      const left = x0[c] - px
      const right = px - x0[c] - side[c]
      const above = y0[c] - py
      const below = py - y0[c] - side[c]
      const gx = left > 0 ? left : right > 0 ? right : 0
      const gy = above > 0 ? above : below > 0 ? below : 0
      if (gx * gx + gy * gy > REACH2) continue
      if (child[c] < 0) {
        for (let k = from[c], end = from[c] + count[c]; k < end; k++) {
          const j = order[k]
          if (j === i) continue
          let dx = px - xs[j]
          let dy = py - ys[j]
          let d2 = dx * dx + dy * dy
          if (d2 > REACH2) continue
          if (d2 < 1) {
            dx = random() - 0.5
            dy = random() - 0.5
            d2 = 1
          }
          const push = 900 / (d2 * Math.sqrt(d2))
          fx += dx * push
          fy += dy * push
        }
        continue
      }
      const dx = px - cx[c]
      const dy = py - cy[c]
      const d2 = dx * dx + dy * dy
      if (side[c] * side[c] < THETA2 * d2) {
        if (d2 > REACH2) continue
        const push = (900 * count[c]) / (d2 * Math.sqrt(d2))
        fx += dx * push
        fy += dy * push
        continue
      }
      const first = child[c]
      stack[top++] = first
      stack[top++] = first + 1
      stack[top++] = first + 2
      stack[top++] = first + 3
    }
    nodes[i].vx += fx * temperature
    nodes[i].vy += fy * temperature
  }
}

export function step(layout: Layout, random: () => number): void {
  const { nodes } = layout
  const t = layout.temperature
  const index = new Map(nodes.map((n) => [n.node.id, n]))
  if (nodes.length <= 700 || layout.ticks % 2 === 0) repel(nodes, t, random)
  for (const e of layout.edges) {
    const a = index.get(e.a)
    const b = index.get(e.b)
    if (!a || !b) continue
    const rest = e.kind === 'link' ? 60 : 42
    const stiffness = e.kind === 'link' ? 0.018 : 0.012
    const dx = b.x - a.x
    const dy = b.y - a.y
    const d = Math.sqrt(dx * dx + dy * dy) || 1
    const pull = (d - rest) * stiffness * t
    const ux = (dx / d) * pull
    const uy = (dy / d) * pull
    a.vx += ux
    a.vy += uy
    b.vx -= ux
    b.vy -= uy
  }
  for (const n of nodes) {
    n.vx -= 0.004 * n.x * t
    n.vy -= 0.004 * n.y * t
    if (!n.fixed) {
      n.x += n.vx
      n.y += n.vy
    }
    n.vx *= 0.62
    n.vy *= 0.62
  }
  layout.temperature *= 0.985
  layout.ticks++
}

export const TOP_BAND = 44

export function fit(nodes: readonly LayoutNode[], width: number, height: number): { zoom: number; ox: number; oy: number } {
  if (!nodes.length) return { zoom: 1, ox: width / 2, oy: (height - TOP_BAND) / 2 + 10 }
  const xs = nodes.map((n) => n.x)
  const ys = nodes.map((n) => n.y)
  const minX = Math.min(...xs)
  const maxX = Math.max(...xs)
  const minY = Math.min(...ys)
  const maxY = Math.max(...ys)
  const w = Math.max(80, maxX - minX)
  const h = Math.max(80, maxY - minY)
  const zoom = Math.min(2, Math.max(0.15, Math.min((width - 80) / w, (height - 60 - TOP_BAND) / h)))
  const cx = (minX + maxX) / 2
  const cy = (minY + maxY) / 2
  return { zoom, ox: width / 2 - cx * zoom, oy: (height - TOP_BAND) / 2 + 10 - cy * zoom }
}
