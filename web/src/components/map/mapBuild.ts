// The link map's graph built where its layout runs. The page hands over its rows as columns and
// the links by row; the layout worker builds, filters and places the graph and sends back the
// nodes shown as flat arrays by row. Cloning tens of thousands of row objects, or building the
// graph, would each stall the page for longer than a frame.
import type { LocalNode } from '../../api/types'
import { nextTask } from '../../lib/nextTask'
import { nameOf, radiusOf, type Graph, type GraphKind, type GraphNode, type Layout, type LayoutNode } from './graph'

/** Cuts a long loop on the page's thread into tasks of a few milliseconds, so that input and
 * frames come between them. */
export class Slicer {
  private until: number

  constructor(
    private readonly sliceMs = 8,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.until = now() + sliceMs
  }

  /** The slice is spent (looked at every so many turns of a loop, `i` its count): the loop
   * awaits `pause` before it goes on. An await at every turn would cost more than the work. */
  due(i: number): boolean {
    return (i & 1023) === 1023 && this.now() >= this.until
  }

  async pause(): Promise<void> {
    await nextTask()
    this.until = this.now() + this.sliceMs
  }
}

/** The live rows, by their place in the list. */
export interface PackedRows {
  /** The ids end to end, and where each ends: one string crosses to a worker far faster than
   * tens of thousands. */
  idText: string
  idEnds: Int32Array
  /** The row of each row's parent, -1 for none or one not listed. */
  parents: Int32Array
  roles: Uint8Array
  /** The rows that carry tags, and their text. */
  tagged: Int32Array
  tagTexts: string[]
  /** Pairs of rows, a link from the first to the second; -1 for an end not listed. */
  links: Int32Array
  usage: Record<string, string[]>
}

/** The rows the page packed, kept to name the nodes that come back. */
export interface Packed {
  rows: PackedRows
  live: readonly LocalNode[]
}

export async function packRows(
  all: readonly LocalNode[],
  links: ReadonlyArray<readonly [string, string]>,
  usage: Record<string, string[]>,
  slicer = new Slicer(),
): Promise<Packed> {
  const live: LocalNode[] = []
  for (const n of all) if (!n.deleted) live.push(n)
  const at = new Map<string, number>()
  const ids: string[] = new Array(live.length)
  const idEnds = new Int32Array(live.length)
  for (let i = 0, end = 0; i < live.length; i++) {
    ids[i] = live[i].id
    idEnds[i] = end += ids[i].length
    at.set(live[i].id, i)
    if (slicer.due(i)) await slicer.pause()
  }
  const parents = new Int32Array(live.length)
  const roles = new Uint8Array(live.length)
  const tagged: number[] = []
  const tagTexts: string[] = []
  for (let i = 0; i < live.length; i++) {
    const n = live[i]
    parents[i] = n.parent_id === null ? -1 : (at.get(n.parent_id) ?? -1)
    roles[i] = n.role
    if (n.tags) {
      tagged.push(i)
      tagTexts.push(n.tags)
    }
    if (slicer.due(i)) await slicer.pause()
  }
  const pairs = new Int32Array(2 * links.length)
  for (let k = 0; k < links.length; k++) {
    pairs[2 * k] = at.get(links[k][0]) ?? -1
    pairs[2 * k + 1] = at.get(links[k][1]) ?? -1
    if (slicer.due(k)) await slicer.pause()
  }
  // Plain copies: the page's own may be reactive, which a message cannot carry.
  const plainUsage: Record<string, string[]> = {}
  for (const [file, notes] of Object.entries(usage)) plainUsage[file] = [...notes]
  return { rows: { idText: ids.join(''), idEnds, parents, roles, tagged: Int32Array.from(tagged), tagTexts, links: pairs, usage: plainUsage }, live }
}

/** The rows as the graph's build takes them; names stay with the page. */
export function unpackRows(p: PackedRows): { ids: string[]; nodes: LocalNode[]; links: [string, string][]; usage: Record<string, string[]> } {
  const ids = Array.from(p.idEnds, (end, i) => p.idText.slice(i ? p.idEnds[i - 1] : 0, end))
  const nodes = ids.map(
    (id, i): LocalNode =>
      ({ id, name: '', role: p.roles[i], parent_id: p.parents[i] >= 0 ? ids[p.parents[i]] : null, tags: null, deleted: false }) as LocalNode,
  )
  p.tagged.forEach((i, k) => (nodes[i].tags = p.tagTexts[k]))
  const links: [string, string][] = []
  // An end not listed is a name no node has: kept as one, so the build drops the link itself.
  for (let k = 0; k < p.links.length; k += 2) links.push([ids[p.links[k]] ?? '', ids[p.links[k + 1]] ?? ''])
  return { ids, nodes, links, usage: p.usage }
}

/** What the map's bar, filters and legend show of a graph and the part of it shown. */
export interface MapSummary {
  notes: number
  links: number
  /** Notes with no link. */
  unlinked: number
  colors: Map<string, string>
  /** Notes per group, in the order the groups first appear. */
  groups: [string, number][]
  /** The most used tags and their notes. */
  tags: [string, number][]
  /** The groups of the nodes shown. */
  legend: string[]
}

export const TAG_ROWS = 24

export function summarize(graph: Graph, shown: { nodes: readonly GraphNode[] }): MapSummary {
  const linked = new Set<string>()
  let links = 0
  for (const e of graph.edges)
    if (e.kind === 'link') {
      links++
      linked.add(e.a).add(e.b)
    }
  let notes = 0
  let unlinked = 0
  const groups = new Map<string, number>()
  const tags = new Map<string, number>()
  for (const n of graph.nodes) {
    for (const t of n.tags) tags.set(t, (tags.get(t) ?? 0) + 1)
    if (n.kind !== 'note') continue
    notes++
    if (!linked.has(n.id)) unlinked++
    groups.set(n.group, (groups.get(n.group) ?? 0) + 1)
  }
  const legend = new Set<string>()
  for (const n of shown.nodes) if (n.group) legend.add(n.group)
  return {
    notes,
    links,
    unlinked,
    colors: graph.colors,
    groups: [...groups],
    tags: [...tags].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0], 'ru')).slice(0, TAG_ROWS),
    legend: [...legend],
  }
}

const KIND_CODES: Record<GraphKind, number> = { note: 0, file: 1, folder: 2 }
const KINDS: readonly GraphKind[] = ['note', 'file', 'folder']

/** The nodes shown, by row, and their layout's start. */
export interface FlatMap {
  rows: Int32Array
  kinds: Uint8Array
  degrees: Int32Array
  /** Each node's group, as its place in `groupIds`; -1 for none. */
  groups: Int32Array
  groupIds: string[]
  xs: Float64Array
  ys: Float64Array
  ends: Int32Array
  links: Uint8Array
  edgeKinds: Uint8Array
  temperature: number
  ticks: number
}

export function flatten(layout: Layout, rowOf: ReadonlyMap<string, number>): FlatMap {
  const n = layout.nodes.length
  const flat: FlatMap = {
    rows: new Int32Array(n),
    kinds: new Uint8Array(n),
    degrees: new Int32Array(n),
    groups: new Int32Array(n),
    groupIds: [],
    xs: new Float64Array(n),
    ys: new Float64Array(n),
    ends: layout.ends.slice(),
    links: layout.links.slice(),
    edgeKinds: layout.kinds.slice(),
    temperature: layout.temperature,
    ticks: layout.ticks,
  }
  const groupAt = new Map<string, number>()
  layout.nodes.forEach((l, i) => {
    const g = l.node.group
    let at = -1
    if (g) {
      at = groupAt.get(g) ?? -1
      if (at < 0) groupAt.set(g, (at = flat.groupIds.push(g) - 1))
    }
    flat.rows[i] = rowOf.get(l.node.id) ?? -1
    flat.kinds[i] = KIND_CODES[l.node.kind]
    flat.degrees[i] = l.node.degree
    flat.groups[i] = at
    flat.xs[i] = l.x
    flat.ys[i] = l.y
  })
  return flat
}

export const flatTransfer = (f: FlatMap): Transferable[] =>
  [f.rows, f.kinds, f.degrees, f.groups, f.xs, f.ys, f.ends, f.links, f.edgeKinds].map((a) => a.buffer)

// The nodes the page draws carry no tags: the filters that read them run in the worker.
const NO_TAGS: string[] = []

/** The page's layout of a flat map, its nodes named from the rows the page packed. */
export async function inflate(flat: FlatMap, live: readonly LocalNode[], slicer = new Slicer()): Promise<{ layout: Layout; nodes: GraphNode[] }> {
  const n = flat.rows.length
  const graphNodes: GraphNode[] = new Array(n)
  const nodes: LayoutNode[] = new Array(n)
  for (let i = 0; i < n; i++) {
    const row = live[flat.rows[i]]
    const kind = KINDS[flat.kinds[i]]
    const node: GraphNode = {
      id: row.id,
      name: nameOf(row.name, kind),
      kind,
      group: flat.groups[i] >= 0 ? flat.groupIds[flat.groups[i]] : '',
      degree: flat.degrees[i],
      tags: NO_TAGS,
    }
    graphNodes[i] = node
    nodes[i] = { node, x: flat.xs[i], y: flat.ys[i], vx: 0, vy: 0, r: radiusOf(node), fixed: false }
    if (slicer.due(i)) await slicer.pause()
  }
  return {
    layout: { nodes, ends: flat.ends, links: flat.links, kinds: flat.edgeKinds, temperature: flat.temperature, ticks: flat.ticks },
    nodes: graphNodes,
  }
}
