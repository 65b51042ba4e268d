// The link map's graph and force layout off the page's thread: the page sends its rows and the
// filters, the worker builds and filters the graph, places it, and steps it in slices until rest,
// taking the pointer's holds meanwhile. It sends positions again only once the page has drawn the
// last ones: a page that draws slower than the layout steps would otherwise fall behind on a
// queue of stale positions, and see the rest seconds after it came.
import { buildGraph, COOL_AT, DragFreeze, filterGraph, layOut, seededRandom, Settler, type Graph, type Layout, type MapFilters } from './graph'
import { flatten, flatTransfer, summarize, unpackRows } from './mapBuild'
import type { Built, Positions, ToLayout } from './layoutChannel'

const SLICE_MS = 12
const random = seededRandom(Date.now())
let graph: Graph | null = null
/** Each node's row in the rows the page sent last. */
let rowOf = new Map<string, number>()
let layout: Layout | null = null
const settler = new Settler()
const freeze = new DragFreeze()
let generation = 0
let queued = false
let unseen = false
let dirty = false
// A message to ourselves yields to the page's messages between slices without a timer's delay.
const again = new MessageChannel()
again.port1.onmessage = slice

function run(): void {
  if (queued) return
  queued = true
  again.port2.postMessage(null)
}

function slice(): void {
  queued = false
  if (!layout) return
  const until = performance.now() + SLICE_MS
  while (layout.temperature > COOL_AT && performance.now() < until) {
    settler.step(layout, random)
    dirty = true
  }
  if (layout.temperature <= COOL_AT) freeze.end(layout)
  if (dirty && !unseen) send()
  if (layout.temperature > COOL_AT) run()
}

function send(): void {
  if (!layout) return
  dirty = false
  unseen = true
  const n = layout.nodes.length
  const xs = new Float64Array(n)
  const ys = new Float64Array(n)
  for (let i = 0; i < n; i++) {
    xs[i] = layout.nodes[i].x
    ys[i] = layout.nodes[i].y
  }
  const rested = layout.temperature <= COOL_AT
  const answer: Positions = { type: 'positions', generation, xs, ys, ticks: layout.ticks, temperature: layout.temperature, rested }
  postMessage(answer, { transfer: [xs.buffer, ys.buffer] })
}

/** Filters the graph and places what is shown, from where the last layout left its nodes. */
function place(filters: MapFilters): void {
  if (!graph) return
  const shown = filterGraph(graph, filters)
  freeze.forget()
  layout = layOut(layout, shown, random)
  const built: Built = { type: 'built', generation, map: flatten(layout, rowOf), summary: summarize(graph, shown) }
  postMessage(built, { transfer: flatTransfer(built.map) })
  // The page draws the start as it comes, and asks for positions once it has.
  unseen = true
  dirty = true
  settler.restart()
}

onmessage = (e: MessageEvent<ToLayout>) => {
  const m = e.data
  if (m.type === 'drawn') {
    if (m.generation !== generation) return
    unseen = false
    if (dirty) send()
    return
  }
  if (m.type === 'build') {
    const { ids, nodes, links, usage } = unpackRows(m.rows)
    graph = buildGraph(nodes, links, usage)
    rowOf = new Map(ids.map((id, i) => [id, i]))
    generation = m.generation
    place(m.filters)
  } else if (m.type === 'filter') {
    generation = m.generation
    place(m.filters)
  } else if (m.type === 'stop') {
    freeze.forget()
    layout = null
    return
  } else if (m.generation === generation && layout && layout.nodes[m.index]) {
    const n = layout.nodes[m.index]
    if (m.type === 'hold') {
      freeze.hold(layout, m.index)
      Object.assign(n, { x: m.x, y: m.y, vx: 0, vy: 0, fixed: true })
    } else n.fixed = false
    dirty = true
    layout.temperature = Math.max(layout.temperature, m.heat)
    settler.restart()
  } else return
  run()
}
