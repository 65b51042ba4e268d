import { describe, expect, it } from 'vitest'
import type { LocalNode } from '../../api/types'
import {
  buildGraph,
  changeSum,
  COOL_AT,
  COOLING,
  coolingFor,
  defaultFilters,
  DragFreeze,
  filterGraph,
  LOCAL_DRAG_FROM,
  layOut,
  neighbourhood,
  REST_BUDGET_MS,
  seededRandom,
  Settler,
  step,
  type Layout,
  type LayoutNode,
  type MapFilters,
} from './graph'
import { fit } from './mapViewport'

let stamp = 0
function node(id: string, role: number, parent: string | null = null, extra: Partial<LocalNode> = {}): LocalNode {
  return { id, parent_id: parent, role, name: id, tags: null, deleted: false, updated_timestamp: ++stamp, ...extra } as LocalNode
}

const [W, C, N, F] = [1, 2, 3, 4]

describe('building the map graph', () => {
  it('adds a link pair once, skips self-links and non-notes, and gives a file of two notes its first note', () => {
    const nodes = [node('w', W), node('a', N, 'w'), node('b', N, 'w'), node('f', F, 'a'), node('gone', N, null, { deleted: true })]
    const g = buildGraph(
      nodes,
      [
        ['a', 'a'],
        ['a', 'b'],
        ['b', 'a'],
        ['a', 'w'],
        ['a', 'gone'],
      ],
      { f: ['b', 'a', 'b', 'w'] },
    )
    expect(g.edges).toEqual([
      { a: 'a', b: 'b', kind: 'link' },
      { a: 'w', b: 'a', kind: 'tree' },
      { a: 'w', b: 'b', kind: 'tree' },
      { a: 'b', b: 'f', kind: 'file' },
      { a: 'a', b: 'f', kind: 'file' },
    ])
    const deg = Object.fromEntries(g.nodes.map((n) => [n.id, n.degree]))
    expect(deg).toEqual({ w: 2, a: 1, b: 1, f: 2 })
    expect(g.nodes.find((n) => n.id === 'f')!.group).toBe(g.nodes.find((n) => n.id === 'b')!.group)
  })

  it.each([
    [
      'three workspaces',
      [node('w1', W), node('w2', W), node('w3', W), node('n1', N, 'w1'), node('n2', N, 'w2'), node('n3', N, 'w3'), node('n4', N, 'w1')],
      0,
      { n1: 'w1', n4: 'w1', n2: 'w2' },
    ],
    [
      'one workspace, four categories',
      [
        node('w', W),
        ...['c1', 'c2', 'c3', 'c4'].map((c) => node(c, C, 'w')),
        node('n1', N, 'c1'),
        node('n2', N, 'c2'),
        node('n3', N, 'c3'),
        node('n4', N, 'c4'),
      ],
      1,
      { n1: 'c1', n2: 'c2', c1: 'c1', w: '' },
    ],
    ['two workspaces only', [node('w1', W), node('w2', W), node('n1', N, 'w1'), node('n2', N, 'w2')], 0, { n1: 'w1', w2: 'w2' }],
  ])('groups by %s', (_, nodes, depth, groups) => {
    const g = buildGraph(nodes, [], {})
    expect(g.depth).toBe(depth)
    for (const [id, group] of Object.entries(groups)) expect(g.nodes.find((n) => n.id === id)!.group).toBe(group)
  })

  it('colours the largest group first, ties by id', () => {
    const g = buildGraph([node('b', W), node('a', W), node('c', W), node('x', N, 'c'), node('y', N, 'c')], [], {})
    expect([...g.colors]).toEqual([
      ['c', '#2b8aa8'],
      ['a', '#d9622b'],
      ['b', '#1d8a54'],
    ])
  })

  it('counts a deleted node into the change sum', () => {
    const a = node('a', N, null, { updated_timestamp: 10 })
    expect(changeSum([a, { ...a, deleted: true }])).toBe(21)
  })
})

describe('map filters', () => {
  const nodes = [
    node('w', W),
    node('c', C, 'w'),
    node('a', N, 'c', { tags: 'x' }),
    node('b', N, 'c'),
    node('d', N, 'w'),
    node('e', N, 'w'),
    node('lone', N, 'w'),
    node('f', F, 'a'),
  ]
  const g = buildGraph(
    nodes,
    [
      ['a', 'b'],
      ['b', 'd'],
      ['d', 'e'],
    ],
    { f: ['a'] },
  )
  const ids = (f: Partial<MapFilters>) =>
    filterGraph(g, { ...defaultFilters(), ...f })
      .nodes.map((n) => n.id)
      .sort()

  it.each([
    ['defaults', {}, ['a', 'b', 'c', 'd', 'e', 'lone', 'w']],
    ['folders off drops orphans and folders', { folders: false }, ['a', 'b', 'd', 'e']],
    ['orphans kept', { folders: false, orphans: true }, ['a', 'b', 'd', 'e', 'lone']],
    ['files on', { folders: false, files: true }, ['a', 'b', 'd', 'e', 'f']],
    ['a tag', { folders: false, tags: new Set(['X']) }, []],
    ['a tag with orphans', { folders: false, orphans: true, tags: new Set(['X']) }, ['a']],
    ['near at depth 1', { mode: 'near' as const, folders: false, current: 'b' }, ['a', 'b', 'd']],
    ['near at depth 1 with files', { mode: 'near' as const, folders: false, files: true, current: 'a', depth: 1 }, ['a', 'b', 'f']],
    ['near without a note', { mode: 'near' as const, current: 'w' }, []],
  ])('%s', (_, f, want) => {
    expect(ids({ depth: 1, ...f })).toEqual(want)
  })
})

describe('the map layout', () => {
  const g = buildGraph([node('a', N), node('b', N)], [['a', 'b']], {})
  const shown = filterGraph(g, defaultFilters())

  it('keeps positions across layouts and cools in 118 steps', () => {
    const layout = layOut(null, shown, seededRandom(7))
    const again = layOut(layout, shown, seededRandom(99))
    expect(again.nodes.map((n) => [n.x, n.y])).toEqual(layout.nodes.map((n) => [n.x, n.y]))
    let steps = 0
    while (layout.temperature > 0.015) {
      step(layout, seededRandom(1))
      steps++
    }
    expect(steps).toBe(118)
    const d = Math.hypot(layout.nodes[0].x - layout.nodes[1].x, layout.nodes[0].y - layout.nodes[1].y)
    expect(d).toBeGreaterThan(20)
    expect(d).toBeLessThan(200)
  })

  it('starts each group around its folder, apart from the others, and a new node beside a placed neighbour', () => {
    const nodes = [node('w', W)]
    for (let c = 0; c < 6; c++) {
      nodes.push(node(`c${c}`, C, 'w'))
      for (let k = 0; k < 40; k++) nodes.push(node(`n${c}.${k}`, N, `c${c}`))
    }
    const g = buildGraph(nodes, [], {})
    const all = filterGraph(g, defaultFilters())
    const layout = layOut(null, all, seededRandom(5))
    const at = new Map(layout.nodes.map((n) => [n.node.id, n]))
    const spots = new Set(layout.nodes.map((n) => `${n.x.toFixed(3)},${n.y.toFixed(3)}`))
    expect(spots.size).toBe(layout.nodes.length)
    for (let c = 0; c < 6; c++) {
      const folder = at.get(`c${c}`)!
      const own = Array.from({ length: 40 }, (_, k) => at.get(`n${c}.${k}`)!)
      const others = layout.nodes.filter((n) => n.node.kind === 'note' && n.node.group !== `c${c}`)
      const mean = (xs: LayoutNode[]) => xs.reduce((s, n) => s + Math.hypot(n.x - folder.x, n.y - folder.y), 0) / xs.length
      expect(mean(own) * 1.5).toBeLessThan(mean(others))
    }
    // A note that appears later starts next to the note it links, not at a seat of its own.
    const later = buildGraph([...nodes, node('new', N)], [['new', 'n3.7']], {})
    const grown = layOut(layout, filterGraph(later, defaultFilters()), seededRandom(6))
    const fresh = grown.nodes.find((n) => n.node.id === 'new')!
    const neighbour = at.get('n3.7')!
    expect(Math.hypot(fresh.x - neighbour.x, fresh.y - neighbour.y)).toBeLessThan(30)
  })

  it('one step pushes two close nodes apart and leaves a held node in place', () => {
    const layout = layOut(null, { nodes: shown.nodes, edges: [] }, seededRandom(1))
    Object.assign(layout.nodes[0], { x: 0, y: 0, fixed: true })
    Object.assign(layout.nodes[1], { x: 10, y: 0 })
    step(layout, seededRandom(1))
    expect(layout.nodes[0].x).toBe(0)
    // 900 / 100 pushes by 9, less the pull of 0.004 × 10 towards the origin.
    expect(layout.nodes[1].x).toBeCloseTo(10 + 9 - 0.04, 6)
    expect(layout.ticks).toBe(1)
  })

  describe('the push between nodes', () => {
    // 400 nodes over many cells of the tree, some on cell borders, two almost on one spot.
    function spread() {
      const random = seededRandom(3)
      const many = Array.from({ length: 400 }, (_, i) => node(`n${i}`, N))
      const layout = layOut(null, { nodes: buildGraph(many, [], {}).nodes, edges: [] }, random)
      layout.nodes.forEach((n) => Object.assign(n, { x: (random() - 0.5) * 3000, y: (random() - 0.5) * 3000 }))
      Object.assign(layout.nodes[0], { x: 300, y: -300 })
      Object.assign(layout.nodes[1], { x: 299.5, y: -299 })
      Object.assign(layout.nodes[2], { x: 600, y: 0 })
      Object.assign(layout.nodes[3], { x: 600, y: 2 })
      return layout
    }
    /** Every pair within 300 counted one by one, as the layout's velocity change of one step. */
    function pairwise(layout: Layout) {
      const want = layout.nodes.map((n) => ({ vx: -0.004 * n.x, vy: -0.004 * n.y }))
      for (let i = 0; i < layout.nodes.length; i++)
        for (let j = i + 1; j < layout.nodes.length; j++) {
          const p = layout.nodes[i]
          const q = layout.nodes[j]
          const dx = p.x - q.x
          const dy = p.y - q.y
          const d2 = dx * dx + dy * dy
          if (d2 > 90_000) continue
          const push = 900 / d2 / Math.sqrt(d2)
          want[i].vx += dx * push
          want[i].vy += dy * push
          want[j].vx -= dx * push
          want[j].vy -= dy * push
        }
      return want
    }
    /** After one step the position has moved by the velocity before its damping. */
    function moved(layout: Layout, theta?: number) {
      const before = layout.nodes.map((n) => ({ x: n.x, y: n.y }))
      step(layout, seededRandom(1), theta)
      return layout.nodes.map((n, i) => ({ vx: n.x - before[i].x, vy: n.y - before[i].y }))
    }

    it('with no grouping is every pair nearer than 300, across cells and the origin', () => {
      const layout = spread()
      const want = pairwise(layout)
      moved(layout, 0).forEach((got, i) => {
        expect(got.vx).toBeCloseTo(want[i].vx, 9)
        expect(got.vy).toBeCloseTo(want[i].vy, 9)
      })
    })

    it('with far groups taken as one stays within a few per cent of every pair', () => {
      const layout = spread()
      const want = pairwise(layout)
      const got = moved(layout)
      const error = got.reduce((sum, g, i) => sum + Math.hypot(g.vx - want[i].vx, g.vy - want[i].vy), 0)
      const size = want.reduce((sum, w) => sum + Math.hypot(w.vx, w.vy), 0)
      expect(error / size).toBeLessThan(0.03)
    })
  })

  it('fits the box into the canvas below the top band', () => {
    const nodes = [
      { x: -100, y: -50 },
      { x: 100, y: 50 },
    ] as never
    const view = fit(nodes, 1000, 600)
    // min(920 / 200, 496 / 100) is above the cap of 2.
    expect(view.zoom).toBe(2)
    expect(fit(nodes, 300, 300).zoom).toBeCloseTo(220 / 200, 6)
    expect(view.ox).toBe(500)
    expect(view.oy).toBe(288)
    // A library some twenty thousand wide still fits a window.
    const wide = [
      { x: -10_000, y: 0 },
      { x: 10_000, y: 0 },
    ] as never
    expect(fit(wide, 1000, 600).zoom).toBeCloseTo(920 / 20_000, 6)
  })
})

describe('the time a layout takes to rest', () => {
  it.each([
    ['time to spare', 1, 1000, 1, COOLING],
    ['time for ten steps', 1, 100, 10, Math.pow(COOL_AT, 1 / 10) * 0.9999],
    ['no time for a step', 1, 5, 10, COOL_AT * 0.999],
    ['the budget spent', 0.5, -20, 10, (COOL_AT / 0.5) * 0.999],
    ['at rest already', 0.01, 0, 10, COOLING],
  ])('with %s cools by the factor that rests in time', (_, t, left, per, want) => {
    expect(coolingFor(t, left, per)).toBeCloseTo(want, 9)
  })

  // Steps timed by a clock that moves on by each step's cost: a large map's steps cost hundreds
  // of milliseconds, and the layout must still rest within its budget.
  it.each([
    [1, 118, 118],
    [40, 20, 47],
    [300, 2, 8],
  ])('at %i ms a step rests within the budget, in %i to %i steps, and again after a reheat', (cost, fewest, most) => {
    let clock = 0
    const settler = new Settler(REST_BUDGET_MS, () => clock)
    const layout = layOut(null, filterGraph(buildGraph([node('a', N), node('b', N)], [['a', 'b']], {}), defaultFilters()), seededRandom(2))
    for (const heat of [1, 0.35]) {
      layout.temperature = Math.max(layout.temperature, heat)
      settler.restart()
      const from = clock
      let steps = 0
      while (layout.temperature > COOL_AT) {
        settler.step(layout, seededRandom(4))
        clock += cost
        steps++
      }
      expect(clock - from).toBeLessThanOrEqual(REST_BUDGET_MS + cost)
      if (heat === 1) expect(steps).toBeGreaterThanOrEqual(fewest)
      expect(steps).toBeLessThanOrEqual(most)
    }
  })

  it.each([
    [700, true],
    [701, false],
  ])('with %i nodes an odd step pushes: %s', (count, pushes) => {
    const nodes = Array.from({ length: count }, (_, i) => node(`n${i}`, N))
    const layout = layOut(null, { nodes: buildGraph(nodes, [], {}).nodes, edges: [] }, seededRandom(1))
    layout.nodes.forEach((n, i) => Object.assign(n, { x: 1000 * i, y: 0, vx: 0, vy: 0 }))
    Object.assign(layout.nodes[1], { x: 10, y: 0 })
    layout.ticks = 1
    step(layout, seededRandom(1))
    expect(layout.nodes[1].x > 10).toBe(pushes)
  })
})

describe('a drag on a large map', () => {
  // A chain 0-1-2-3-4, a branch 1-5, an edge to a node not shown, and a loop 6-7-6.
  const ends = Int32Array.from([0, 1, 1, 2, 2, 3, 3, 4, 1, 5, 4, -1, 6, 7, 7, 6])
  it.each([
    ['the node alone at no hops', 2, 0, [2]],
    ['one hop both ways', 2, 1, [1, 2, 3]],
    ['two hops along the chain and its branch', 2, 2, [0, 1, 2, 3, 4, 5]],
    ['the loop, without end', 6, 5, [6, 7]],
    ['a node with no edges', 8, 2, [8]],
    ['a node outside the layout', 12, 2, []],
  ])('finds %s', (_, start, hops, want) => {
    const near = neighbourhood(ends, 9, start, hops)
    expect([...near.keys()].filter((i) => near[i])).toEqual(want)
  })

  /** A map just large enough: pairs of linked notes, each pair apart from the others. */
  function large() {
    const count = LOCAL_DRAG_FROM + 2
    const many = Array.from({ length: count }, (_, i) => node(`n${i}`, N))
    const links = Array.from({ length: count / 2 }, (_, k): [string, string] => [`n${2 * k}`, `n${2 * k + 1}`])
    const g = buildGraph(many, links, {})
    return layOut(null, filterGraph(g, defaultFilters()), seededRandom(4))
  }
  const places = (layout: Layout) => layout.nodes.map((n) => [n.x, n.y])

  it('holds still all but the dragged node’s neighbourhood, and frees them at the end', () => {
    const layout = large()
    const freeze = new DragFreeze()
    layout.nodes[7].fixed = true
    const moving = freeze.hold(layout, 2)!
    expect([...moving.keys()].filter((i) => moving[i])).toEqual([2, 3])
    const before = places(layout)
    layout.nodes[2].x += 50
    step(layout, seededRandom(1))
    const after = places(layout)
    const moved = after.flatMap((p, i) => (p[0] !== before[i][0] || p[1] !== before[i][1] ? [i] : []))
    expect(moved).toEqual([2, 3])
    // Another node held moves its own neighbourhood; the first one's stands still again.
    expect(freeze.hold(layout, 10)![2]).toBe(0)
    expect(layout.nodes[2].fixed && !layout.nodes[10].fixed && !layout.nodes[11].fixed).toBe(true)
    freeze.end(layout)
    // A node held before the drag stays held; the others are free.
    expect(layout.nodes.flatMap((n, i) => (n.fixed ? [i] : []))).toEqual([7])
  })

  it('moves the whole of a small map', () => {
    const g = buildGraph([node('a', N), node('b', N), node('c', N)], [['a', 'b']], {})
    const layout = layOut(null, filterGraph(g, { ...defaultFilters(), orphans: true }), seededRandom(2))
    expect(new DragFreeze().hold(layout, 0)).toBeNull()
    expect(layout.nodes.some((n) => n.fixed)).toBe(false)
  })
})
