import { describe, expect, it } from 'vitest'
import type { LocalNode } from '../../api/types'
import { buildGraph, defaultFilters, filterGraph, layOut, seededRandom, type Layout, type MapFilters } from './graph'
import { flatten, inflate, packRows, Slicer, summarize, unpackRows, type MapSummary } from './mapBuild'
import { plainFilters } from './layoutChannel'

let stamp = 0
function node(id: string, role: number, parent: string | null = null, extra: Partial<LocalNode> = {}): LocalNode {
  return { id, parent_id: parent, role, name: id, tags: null, deleted: false, updated_timestamp: ++stamp, ...extra } as LocalNode
}
const [W, C, N, F] = [1, 2, 3, 4]

// Nameless nodes, a deleted parent and note, an orphaned parent, tags, a file used twice.
const library = [
  node('w', W),
  node('c', C, 'w', { name: '' }),
  node('gone', C, 'w', { deleted: true }),
  node('a', N, 'c', { tags: 'План, x' }),
  node('b', N, 'c', { tags: 'x' }),
  node('d', N, 'gone', { name: '' }),
  node('e', N, 'missing'),
  node('lone', N, 'w'),
  node('dead', N, 'c', { deleted: true }),
  node('f', F, 'a', { name: '' }),
  node('w2', W),
  node('z', N, 'w2'),
]
const links: [string, string][] = [
  ['a', 'b'],
  ['b', 'a'],
  ['a', 'a'],
  ['b', 'd'],
  ['d', 'e'],
  ['e', 'dead'],
  ['e', 'nowhere'],
  ['z', 'w2'],
]
const usage = { f: ['a', 'b', 'dead'] }

/** What a drawing and a click read of a layout. */
const drawn = (l: Layout) => ({
  nodes: l.nodes.map((n) => ({ ...n.node, tags: undefined, x: n.x, y: n.y, r: n.r })),
  ends: [...l.ends],
  links: [...l.links],
  kinds: [...l.kinds],
})

/** The worker's way: the page's rows packed, built there, sent back flat and named here. */
async function viaWorker(filters: MapFilters, seed: number) {
  const packed = await packRows(library, links, usage)
  // Through a structured clone, as a message carries it.
  const rows = structuredClone(packed.rows)
  const { ids, nodes, links: pairs, usage: used } = unpackRows(rows)
  const graph = buildGraph(nodes, pairs, used)
  const shown = filterGraph(graph, structuredClone(plainFilters(filters)))
  const layout = layOut(null, shown, seededRandom(seed))
  const flat = structuredClone(flatten(layout, new Map(ids.map((id, i) => [id, i]))))
  return { ...(await inflate(flat, packed.live)), summary: structuredClone(summarize(graph, shown)) }
}

function onPage(filters: MapFilters, seed: number) {
  const graph = buildGraph(library, links, usage)
  const shown = filterGraph(graph, filters)
  return { layout: layOut(null, shown, seededRandom(seed)), summary: summarize(graph, shown) }
}

describe('the map built in the worker', () => {
  it.each<[string, Partial<MapFilters>]>([
    ['every note', { orphans: true }],
    ['linked notes, files too', { files: true }],
    ['without folders', { folders: false, orphans: true }],
    ['a tag', { tags: new Set(['план']) }],
    ['a hidden group', { hiddenGroups: new Set(['w2']), orphans: true }],
    ['around a note', { mode: 'near', current: 'b', depth: 1 }],
  ])('shows what the page would, named and coloured alike: %s', async (_, change) => {
    const filters = { ...defaultFilters(), ...change }
    const worker = await viaWorker(filters, 7)
    const page = onPage(filters, 7)
    expect(drawn(worker.layout)).toEqual(drawn(page.layout))
    // Compared as text: a clone's objects come from another realm.
    const plain = (m: MapSummary) => JSON.stringify({ ...m, colors: [...m.colors] })
    expect(plain(worker.summary)).toBe(plain(page.summary))
    expect(worker.layout.nodes.length).toBeGreaterThan(0)
  })

  it('names nameless nodes and leaves out deleted ones and links to them', async () => {
    const { nodes, summary } = await viaWorker({ ...defaultFilters(), files: true, orphans: true }, 1)
    const names = Object.fromEntries(nodes.map((n) => [n.id, n.name]))
    expect(names).toMatchObject({ c: 'Без названия', d: 'Без названия', f: 'Файл', a: 'a' })
    expect(names).not.toHaveProperty('dead')
    expect(names).not.toHaveProperty('gone')
    expect(summary).toMatchObject({ notes: 6, links: 3, unlinked: 2 })
  })
})

describe('the map summary', () => {
  it('counts notes and links, tags by use then name, and the legend of what is shown only', () => {
    const graph = buildGraph(library, links, usage)
    const near = filterGraph(graph, { ...defaultFilters(), mode: 'near', current: 'z', depth: 1 })
    const s = summarize(graph, near)
    expect(s.tags).toEqual([
      ['x', 2],
      ['План', 1],
    ])
    expect(s.groups).toEqual([
      ['w', 3],
      // Notes whose folder is deleted or not listed.
      ['', 2],
      ['w2', 1],
    ])
    expect(s.legend).toEqual(['w2'])
  })
})

describe('packing and naming on the page', () => {
  const many = Array.from({ length: 3000 }, (_, i) => node(`n${i}`, N, i ? 'n0' : null))
  const chain: [string, string][] = many.map((n, i) => [n.id, many[(i + 1) % many.length].id])
  const graph = buildGraph(many, chain, {})
  const layout = layOut(null, filterGraph(graph, defaultFilters()), seededRandom(3))
  const flat = flatten(layout, new Map(many.map((n, i) => [n.id, i])))

  it.each([
    ['packing the rows', (slicer?: Slicer) => packRows(many, chain, {}, slicer)],
    ['naming the nodes shown', (slicer?: Slicer) => inflate(structuredClone(flat), many, slicer)],
  ])('%s lets other tasks in between its slices and ends as it would in one go', async (_, work) => {
    // Each look at the clock finds a slice spent.
    let now = 0
    const slow = new Slicer(8, () => (now += 8))
    let between = false
    const other = new MessageChannel()
    other.port1.onmessage = () => (between = true)
    other.port2.postMessage(null)
    const sliced = await work(slow)
    other.port1.close()
    expect(between).toBe(true)
    expect(JSON.stringify(sliced)).toBe(JSON.stringify(await work()))
  })
})
