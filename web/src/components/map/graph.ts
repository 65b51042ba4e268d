// The link map's model: the graph of notes, folders and files, its groups and colours, the
// filters, and the force layout that places it.
import { ROLE } from '../../api/constants'
import type { LocalNode } from '../../api/types'
import { parseTags } from '../../lib/rules'
import { boundsOf } from './mapIndex'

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

/** What a node is called on the map: a nameless one still gets a label. */
export const nameOf = (name: string, kind: GraphKind): string => name || (kind === 'file' ? 'Файл' : 'Без названия')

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
  // Loops, not spreads and filters: a large library has tens of thousands of chains.
  let longest = 0
  for (const c of chains) longest = Math.max(longest, c.length)
  let best = 0
  let bestCount = -1
  for (let depth = 0; depth < longest; depth++) {
    const at = new Set<string>()
    for (const c of chains) if (c.length > depth) at.add(c[depth])
    const distinct = at.size
    if (distinct >= 3) return depth
    if (distinct > bestCount) {
      best = depth
      bestCount = distinct
    }
  }
  return best
}

/** Ancestor chains, shared by the notes of one folder: each walks its parent's chain only once. */
function chainsOf(byId: Map<string, LocalNode>): (id: string) => string[] {
  // A parent's chain with the parent itself at its end, when the walk ended at the top (no cycle).
  const above = new Map<string, string[] | null>()
  const clean = (parent: string): string[] | null => {
    let chain = above.get(parent)
    if (chain !== undefined) return chain
    const walked = ancestors(parent, byId)
    const top = byId.get(walked[0] ?? parent)!
    chain = top.parent_id === null || !byId.has(top.parent_id) ? [...walked, parent] : null
    above.set(parent, chain)
    return chain
  }
  return (id) => {
    const parent = byId.get(id)?.parent_id ?? null
    if (parent === null || !byId.has(parent)) return []
    const chain = clean(parent)
    return chain && !chain.includes(id) ? chain : ancestors(id, byId)
  }
}

export function buildGraph(
  all: readonly LocalNode[],
  links: ReadonlyArray<readonly [string, string]>,
  usage: Readonly<Record<string, readonly string[]>>,
): Graph {
  const live = all.filter((n) => !n.deleted)
  const byId = new Map(live.map((n) => [n.id, n]))
  const nodes = new Map<string, GraphNode>()
  for (const n of live) {
    const kind = kindOf(n.role)
    nodes.set(n.id, {
      id: n.id,
      name: nameOf(n.name, kind),
      kind,
      group: '',
      degree: 0,
      tags: kind === 'note' ? parseTags(n.tags) : [],
    })
  }
  const edges: GraphEdge[] = []
  // A pair by the places of its ends in the list: a number hashes far faster than joined ids.
  const placeOf = new Map<string, number>()
  for (const id of nodes.keys()) placeOf.set(id, placeOf.size)
  const pairs = new Set<number>()
  for (const [from, to] of links) {
    const a = nodes.get(from)
    const b = nodes.get(to)
    if (from === to || a?.kind !== 'note' || b?.kind !== 'note') continue
    const i = placeOf.get(from)!
    const j = placeOf.get(to)!
    const key = i < j ? i * placeOf.size + j : j * placeOf.size + i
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
  const chainOf = chainsOf(byId)
  const noteChains = new Map<string, string[]>()
  for (const n of nodes.values()) if (n.kind === 'note') noteChains.set(n.id, chainOf(n.id))
  const depth = groupingDepth([...noteChains.values()])
  for (const n of nodes.values()) {
    if (n.kind === 'note') n.group = noteChains.get(n.id)![depth] ?? ''
    else if (n.kind === 'folder') n.group = [...chainOf(n.id), n.id][depth] ?? ''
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

/** A graph's edges as node indexes, made once per graph: the filters run on every change of a
 * control, and sets of ids cost most of their time at tens of thousands of nodes. */
const indexed = new WeakMap<Graph, { at: Map<string, number>; ends: Int32Array; kinds: Uint8Array; notes: Uint8Array }>()
export const EDGE_KINDS: Record<EdgeKind, number> = { link: 0, tree: 1, file: 2 }
/** Edge kinds by their number in `EDGE_KINDS`. */
export const EDGE_KIND_NAMES: readonly EdgeKind[] = ['link', 'tree', 'file']

function indexOf(graph: Graph) {
  let ix = indexed.get(graph)
  if (ix) return ix
  const at = new Map(graph.nodes.map((n, i) => [n.id, i]))
  const ends = new Int32Array(2 * graph.edges.length)
  const kinds = new Uint8Array(graph.edges.length)
  graph.edges.forEach((e, k) => {
    ends[2 * k] = at.get(e.a) ?? -1
    ends[2 * k + 1] = at.get(e.b) ?? -1
    kinds[k] = EDGE_KINDS[e.kind]
  })
  const notes = Uint8Array.from(graph.nodes, (n) => (n.kind === 'note' ? 1 : 0))
  ix = { at, ends, kinds, notes }
  indexed.set(graph, ix)
  return ix
}

export function filterGraph(graph: Graph, f: MapFilters): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const { at, ends, kinds, notes } = indexOf(graph)
  const n = graph.nodes.length
  const m = kinds.length
  const tagKeys = new Set([...f.tags].map((t) => t.toLowerCase()))
  const kept = Uint8Array.from(graph.nodes, (node) => {
    if (f.hiddenGroups.has(node.group)) return 0
    if (node.kind === 'folder' && !f.folders) return 0
    if (node.kind === 'file' && !f.files) return 0
    return node.kind !== 'note' || tagKeys.size === 0 || node.tags.some((t) => tagKeys.has(t.toLowerCase())) ? 1 : 0
  })
  const kindOn = [true, f.folders, f.files]
  const shownEdge = (k: number) => kindOn[kinds[k]] && ends[2 * k] >= 0 && ends[2 * k + 1] >= 0 && kept[ends[2 * k]] === 1 && kept[ends[2 * k + 1]] === 1
  const touched = new Uint8Array(n)
  const touch = () => {
    touched.fill(0)
    for (let k = 0; k < m; k++) if (shownEdge(k)) touched[ends[2 * k]] = touched[ends[2 * k + 1]] = 1
  }
  const prune = () => {
    touch()
    for (let i = 0; i < n; i++) if (kept[i] && !notes[i] && !touched[i]) kept[i] = 0
  }
  prune()
  if (f.mode === 'near') {
    const startAt = f.current === null ? undefined : at.get(f.current)
    const start = startAt !== undefined && notes[startAt] && kept[startAt] ? startAt : -1
    kept.set(neighbourhood(ends, n, start, f.depth, shownEdge))
  } else if (!f.orphans) {
    touch()
    for (let i = 0; i < n; i++) if (!touched[i]) kept[i] = 0
  }
  prune()
  return { nodes: graph.nodes.filter((_, i) => kept[i]), edges: graph.edges.filter((_, k) => shownEdge(k)) }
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

/** What a step needs of a node: the layout worker gets nodes without their graph node. */
export type Body = Omit<LayoutNode, 'node'>

/** What a step needs of a layout. */
export interface LayoutState {
  nodes: Body[]
  /** Per edge the indexes of its two nodes in `nodes` (-1 for one not shown), and 1 for a link. */
  ends: Int32Array
  links: Uint8Array
  temperature: number
  ticks: number
  /** The temperature's factor for the next step, when a rest budget asks for faster cooling. */
  cooling?: number
}

export interface Layout extends LayoutState {
  nodes: LayoutNode[]
  /** Per edge its kind's number in `EDGE_KINDS`. */
  kinds: Uint8Array
}

export const COOL_AT = 0.015
/** The temperature's factor per step: rest after 118 steps. A start that is near its end already
 * (below) needs no more, and each step costs a few milliseconds at thousands of nodes. */
export const COOLING = 0.965

/** How long a layout may move before it rests, from its start or a node's last hold: a large map
 * cools faster rather than moving for many seconds. */
export const REST_BUDGET_MS = 1800

/** The cooling factor that brings `temperature` to rest within `msLeft` at `msPerStep` a step:
 * the usual one when there is time, else as fast as the time left asks for. */
export function coolingFor(temperature: number, msLeft: number, msPerStep: number): number {
  if (temperature <= COOL_AT) return COOLING
  const steps = Math.floor(msLeft / Math.max(msPerStep, 1e-6))
  // Just below the factor that reaches rest, so rounding cannot leave one more step.
  if (steps <= 1) return (COOL_AT / temperature) * 0.999
  return Math.min(COOLING, Math.pow(COOL_AT / temperature, 1 / steps) * 0.9999)
}

/** Steps a layout within its rest budget, timed by the wall clock since it last started: the
 * time between steps (drawing, input, yielding) counts too. */
export class Settler {
  private since = 0
  private steps = 0

  constructor(
    private readonly budgetMs = REST_BUDGET_MS,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** A start or a reheat: the budget begins again. */
  restart(): void {
    this.since = this.now()
    this.steps = 0
  }

  step(layout: LayoutState, random: () => number): void {
    const spent = this.now() - this.since
    // The first step is timed before any is known; it cools at the usual rate.
    layout.cooling = this.steps ? coolingFor(layout.temperature, this.budgetMs - spent, spent / this.steps) : COOLING
    step(layout, random)
    this.steps++
  }
}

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

const GOLDEN = Math.PI * (3 - Math.sqrt(5))
/** Distance between neighbours in a group's start disc. */
const SPACING = 29

/** Start positions: each group a sunflower disc of its own (its folder at the centre, the most
 * linked notes nearest to it), the groups themselves on a sunflower of discs, largest inside. Tree
 * edges and most links then start near their length, so the layout has little left to undo;
 * random rings made a large map spend hundreds of steps pulling its groups together. */
function seedPositions(nodes: readonly GraphNode[], random: () => number): Map<string, { x: number; y: number }> {
  const groups = new Map<string, GraphNode[]>()
  for (const n of nodes) {
    const g = groups.get(n.group)
    if (g) g.push(n)
    else groups.set(n.group, [n])
  }
  const order = [...groups.values()].sort((a, b) => b.length - a.length)
  const at = new Map<string, { x: number; y: number }>()
  // The discs overlap about as much as the groups of a layout at rest do.
  const cell = 0.6 * SPACING * (Math.sqrt(order[0]?.length ?? 0) + 1)
  order.forEach((members, k) => {
    const cx = k === 0 ? 0 : Math.cos(k * GOLDEN) * cell * Math.sqrt(k)
    const cy = k === 0 ? 0 : Math.sin(k * GOLDEN) * cell * Math.sqrt(k)
    const inner = [...members].sort((a, b) => (a.kind === 'folder' ? 0 : 1) - (b.kind === 'folder' ? 0 : 1) || b.degree - a.degree)
    inner.forEach((n, i) => {
      // A little noise, so that no two nodes start in line and the push has a direction.
      const d = SPACING * Math.sqrt(i + 0.5 * random())
      const a = i * GOLDEN + random() * 0.2
      at.set(n.id, { x: cx + Math.cos(a) * d, y: cy + Math.sin(a) * d })
    })
  })
  return at
}

export function layOut(previous: Layout | null, shown: { nodes: GraphNode[]; edges: GraphEdge[] }, random: () => number): Layout {
  const before = new Map((previous?.nodes ?? []).map((l) => [l.node.id, l]))
  const fresh = shown.nodes.filter((n) => !before.has(n.id))
  const seed = fresh.length ? seedPositions(fresh.length === shown.nodes.length ? fresh : shown.nodes, random) : new Map()
  // New nodes among placed ones start beside a placed neighbour, or at their seat in the seed.
  const placedNear = new Map<string, LayoutNode>()
  if (before.size)
    for (const e of shown.edges) {
      const a = before.get(e.a)
      const b = before.get(e.b)
      if (a && !b) placedNear.set(e.b, a)
      else if (b && !a) placedNear.set(e.a, b)
    }
  const nodes = shown.nodes.map((node): LayoutNode => {
    const old = before.get(node.id)
    if (old) return { ...old, node, r: radiusOf(node) }
    const near = placedNear.get(node.id)
    const p = near ? { x: near.x + (random() - 0.5) * SPACING, y: near.y + (random() - 0.5) * SPACING } : seed.get(node.id)!
    return { node, x: p.x, y: p.y, vx: 0, vy: 0, r: radiusOf(node), fixed: false }
  })
  const index = new Map(nodes.map((n, i) => [n.node.id, i]))
  const ends = new Int32Array(2 * shown.edges.length)
  const links = new Uint8Array(shown.edges.length)
  const kinds = new Uint8Array(shown.edges.length)
  shown.edges.forEach((e, k) => {
    ends[2 * k] = index.get(e.a) ?? -1
    ends[2 * k + 1] = index.get(e.b) ?? -1
    links[k] = e.kind === 'link' ? 1 : 0
    kinds[k] = EDGE_KINDS[e.kind]
  })
  return { nodes, ends, links, kinds, temperature: 1, ticks: 0 }
}

/** Above this many nodes a dragged node moves only its neighbourhood and the rest of the map
 * stands still until it rests: a drag then redraws what moves, not the whole library. */
export const LOCAL_DRAG_FROM = 4000
/** How many edges away from a dragged node the nodes still follow it. */
export const DRAG_HOPS = 2

/** The nodes within `hops` edges of `start` (1), the others (0), over the edges `through` lets
 * pass of those given by their ends' indexes. */
export function neighbourhood(ends: Int32Array, count: number, start: number, hops: number, through: (edge: number) => boolean = () => true): Uint8Array {
  const near = new Uint8Array(count)
  if (start < 0 || start >= count) return near
  // Neighbours of each node, in one array sliced by node.
  const from = new Int32Array(count + 1)
  const m = ends.length / 2
  const joined = (k: number) => ends[2 * k] >= 0 && ends[2 * k + 1] >= 0 && ends[2 * k] < count && ends[2 * k + 1] < count && through(k)
  for (let k = 0; k < m; k++)
    if (joined(k)) {
      from[ends[2 * k] + 1]++
      from[ends[2 * k + 1] + 1]++
    }
  for (let i = 0; i < count; i++) from[i + 1] += from[i]
  const fill = from.slice(0, count)
  const to = new Int32Array(from[count])
  for (let k = 0; k < m; k++)
    if (joined(k)) {
      to[fill[ends[2 * k]]++] = ends[2 * k + 1]
      to[fill[ends[2 * k + 1]]++] = ends[2 * k]
    }
  near[start] = 1
  let ring = [start]
  for (let s = 0; s < hops && ring.length; s++) {
    const next: number[] = []
    for (const i of ring)
      for (let p = from[i]; p < from[i + 1]; p++)
        if (!near[to[p]]) {
          near[to[p]] = 1
          next.push(to[p])
        }
    ring = next
  }
  return near
}

/** Holds still every free node outside `near`; gives back those it held, for `thaw`. */
export function freezeOutside(layout: LayoutState, near: Uint8Array): Uint8Array {
  const held = new Uint8Array(layout.nodes.length)
  layout.nodes.forEach((n, i) => {
    if (near[i] || n.fixed) return
    Object.assign(n, { fixed: true, vx: 0, vy: 0 })
    held[i] = 1
  })
  return held
}

export function thaw(layout: LayoutState, held: Uint8Array): void {
  layout.nodes.forEach((n, i) => {
    if (held[i]) n.fixed = false
  })
}

/** The node a drag holds and the nodes it holds still around it, on a map large enough for that. */
export class DragFreeze {
  private held: Uint8Array | null = null
  private moving: Uint8Array | null = null
  private around = -1

  /** The nodes that move while `index` is held (null: all of them); `known` is that
   * neighbourhood when the caller has it already. */
  hold(layout: LayoutState, index: number, known?: Uint8Array): Uint8Array | null {
    if (layout.nodes.length <= LOCAL_DRAG_FROM) return null
    if (this.around === index && this.held) return this.moving
    this.end(layout)
    const near = known ?? neighbourhood(layout.ends, layout.nodes.length, index, DRAG_HOPS)
    this.held = freezeOutside(layout, near)
    this.around = index
    this.moving = near
    return near
  }

  /** The layout came to rest or starts anew: every node it held is free again. */
  end(layout: LayoutState | null): void {
    if (layout && this.held) thaw(layout, this.held)
    this.forget()
  }

  /** Drops what it held without touching a layout (one replaced by another). */
  forget(): void {
    this.held = this.moving = null
    this.around = -1
  }
}

/** Above this many nodes the push between them runs on every other step. */
const PUSH_EVERY_STEP_UP_TO = 700
/** Nodes push each other only within this distance. */
const REACH = 300
/** A group of nodes whose box is smaller than this share of its distance pushes as one node at
 * its centre (Barnes and Hut's rule); a box the node lies in is always opened. */
export const THETA = 0.9
// Nodes closer than this stay in one leaf of the tree (they would split it without end).
const MAX_DEPTH = 24
// A leaf holds a few nodes: counting them one by one is cheaper than walking more cells.
const LEAF_NODES = 8

/** A quadtree over the nodes' positions: per cell its square, the sums of its positions and its
 * node count, and either its four children or the chain of nodes in a leaf. Its arrays are kept
 * from one step to the next, as a step every frame would otherwise feed the collector. */
class QuadTree {
  x0 = new Float64Array(0)
  y0 = new Float64Array(0)
  size = new Float64Array(0)
  sx = new Float64Array(0)
  sy = new Float64Array(0)
  count = new Int32Array(0)
  child = new Int32Array(0)
  first = new Int32Array(0)
  next = new Int32Array(0)
  xs: Float64Array = new Float64Array(0)
  ys: Float64Array = new Float64Array(0)
  cells = 1

  /** Takes the positions in `xs` and `ys` (the first `n` entries). */
  build(xs: Float64Array, ys: Float64Array, n: number): void {
    this.xs = xs
    this.ys = ys
    if (this.next.length < n) this.next = new Int32Array(n)
    this.cells = 1
    this.room(4 * n + 8)
    this.clear(0, 1)
    const b = boundsOf(xs, ys, n)
    this.x0[0] = b ? b.minX : 0
    this.y0[0] = b ? b.minY : 0
    this.size[0] = b ? Math.max(b.maxX - b.minX, b.maxY - b.minY, 1) * (1 + 1e-9) : 1
    for (let i = 0; i < n; i++) if (Number.isFinite(xs[i]) && Number.isFinite(ys[i])) this.insert(i)
  }

  private clear(from: number, to: number): void {
    this.sx.fill(0, from, to)
    this.sy.fill(0, from, to)
    this.count.fill(0, from, to)
    this.child.fill(-1, from, to)
    this.first.fill(-1, from, to)
  }

  private room(wanted: number): void {
    if (this.count.length >= wanted) return
    const room = Math.max(wanted, this.count.length * 2)
    const widen = <T extends Float64Array | Int32Array>(a: T): T => {
      const b = new (a.constructor as new (n: number) => T)(room)
      b.set(a)
      return b
    }
    this.x0 = widen(this.x0)
    this.y0 = widen(this.y0)
    this.size = widen(this.size)
    this.sx = widen(this.sx)
    this.sy = widen(this.sy)
    this.count = widen(this.count)
    this.child = widen(this.child)
    this.first = widen(this.first)
  }

  private quadrant(c: number, x: number, y: number): number {
    const half = this.size[c] / 2
    return (x >= this.x0[c] + half ? 1 : 0) + (y >= this.y0[c] + half ? 2 : 0)
  }

  private split(c: number): void {
    this.room(this.cells + 4)
    const half = this.size[c] / 2
    const base = this.cells
    this.cells += 4
    this.clear(base, base + 4)
    this.child[c] = base
    for (let q = 0; q < 4; q++) {
      this.x0[base + q] = this.x0[c] + (q & 1 ? half : 0)
      this.y0[base + q] = this.y0[c] + (q & 2 ? half : 0)
      this.size[base + q] = half
    }
    // The leaf's nodes move down into their quadrants.
    for (let p = this.first[c], after: number; p >= 0; p = after) {
      after = this.next[p]
      const into = base + this.quadrant(c, this.xs[p], this.ys[p])
      this.next[p] = this.first[into]
      this.first[into] = p
      this.count[into]++
      this.sx[into] += this.xs[p]
      this.sy[into] += this.ys[p]
    }
    this.first[c] = -1
  }

  private insert(p: number): void {
    const x = this.xs[p]
    const y = this.ys[p]
    let c = 0
    for (let depth = 0; ; depth++) {
      if (this.child[c] < 0 && (this.count[c] < LEAF_NODES || depth >= MAX_DEPTH)) {
        this.count[c]++
        this.sx[c] += x
        this.sy[c] += y
        this.next[p] = this.first[c]
        this.first[c] = p
        return
      }
      if (this.child[c] < 0) this.split(c)
      this.count[c]++
      this.sx[c] += x
      this.sy[c] += y
      c = this.child[c] + this.quadrant(c, x, y)
    }
  }
}

const tree = new QuadTree()
let positions = { xs: new Float64Array(0), ys: new Float64Array(0) }
const stack = new Int32Array(3 * MAX_DEPTH + 8)

function repel(nodes: readonly Body[], t: number, random: () => number, theta: number): void {
  const n = nodes.length
  if (positions.xs.length < n) positions = { xs: new Float64Array(n), ys: new Float64Array(n) }
  const { xs, ys } = positions
  for (let i = 0; i < n; i++) {
    xs[i] = nodes[i].x
    ys[i] = nodes[i].y
  }
  tree.build(xs, ys, n)
  const { x0, y0, size, sx, sy, count, child, first, next } = tree
  const reach2 = REACH * REACH
  const theta2 = theta * theta
  for (let i = 0; i < n; i++) {
    // A held node does not move: what pushes it does not matter, and a large map held still
    // around a drag would spend each step on nodes that stand.
    if (nodes[i].fixed) continue
    const x = xs[i]
    const y = ys[i]
    let fx = 0
    let fy = 0
    let top = 0
    stack[top++] = 0
    while (top > 0) {
      const c = stack[--top]
      if (count[c] === 0) continue
      // The box's nearest point beyond reach: nothing in it pushes.
      const bx = Math.max(x0[c] - x, 0, x - x0[c] - size[c])
      const by = Math.max(y0[c] - y, 0, y - y0[c] - size[c])
      const gap2 = bx * bx + by * by
      if (gap2 > reach2) continue
      if (child[c] < 0) {
        for (let j = first[c]; j >= 0; j = next[j]) {
          if (j === i) continue
          let dx = x - xs[j]
          let dy = y - ys[j]
          let d2 = dx * dx + dy * dy
          if (d2 > reach2) continue
          if (d2 < 1) {
            dx = random() - 0.5
            dy = random() - 0.5
            d2 = 1
          }
          const f = (900 / d2 / Math.sqrt(d2)) * t
          fx += dx * f
          fy += dy * f
        }
        continue
      }
      const dx = x - sx[c] / count[c]
      const dy = y - sy[c] / count[c]
      const d2 = dx * dx + dy * dy
      if (gap2 === 0 || size[c] * size[c] >= theta2 * d2) {
        for (let q = 0; q < 4; q++) stack[top++] = child[c] + q
        continue
      }
      if (d2 > reach2) continue
      const f = ((900 * count[c]) / d2 / Math.sqrt(d2)) * t
      fx += dx * f
      fy += dy * f
    }
    nodes[i].vx += fx
    nodes[i].vy += fy
  }
}

/** One step of the force layout; `theta` 0 counts every pair within reach one by one. */
export function step(layout: LayoutState, random: () => number, theta = THETA): void {
  const { nodes, ends, links } = layout
  const t = layout.temperature
  if (nodes.length <= PUSH_EVERY_STEP_UP_TO || layout.ticks % 2 === 0) repel(nodes, t, random, theta)
  for (let k = 0; k < links.length; k++) {
    const i = ends[2 * k]
    const j = ends[2 * k + 1]
    if (i < 0 || j < 0) continue
    const a = nodes[i]
    const b = nodes[j]
    const rest = links[k] ? 60 : 42
    const stiffness = links[k] ? 0.018 : 0.012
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
  layout.temperature *= layout.cooling ?? COOLING
  layout.ticks++
}
