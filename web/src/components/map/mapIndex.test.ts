import { describe, expect, it } from 'vitest'
import { seededRandom } from './graph'
import { boundsOf, NodeGrid, type Placed } from './mapIndex'

/** Nodes of mixed sizes in a few dense clusters, one far off, one on another's centre, one unplaced. */
function scatter(): Placed[] {
  const random = seededRandom(3)
  const nodes: Placed[] = []
  for (let c = 0; c < 5; c++)
    for (let k = 0; k < 300; k++) nodes.push({ x: c * 700 + random() * 400 - 200, y: c * -300 + random() * 400 - 200, r: 3.5 + random() * 11 })
  nodes.push({ x: 1e6, y: -1e6, r: 4 }, { ...nodes[10] }, { x: NaN, y: 0, r: 4 })
  return nodes
}

const nodes = scatter()
const fromNodes = new NodeGrid()
fromNodes.build(nodes)
const fromArrays = new NodeGrid()
fromArrays.buildFrom(
  Float64Array.from(nodes, (n) => n.x),
  Float64Array.from(nodes, (n) => n.y),
  Float64Array.from(nodes, (n) => n.r),
)

describe.each([
  ['nodes', fromNodes],
  ['arrays', fromArrays],
])('the grid of map nodes built from %s', (_, grid) => {
  it.each([
    ['a small box in a cluster', { left: -50, top: -50, right: 50, bottom: 50 }],
    ['a box across two clusters', { left: 300, top: -600, right: 1000, bottom: 0 }],
    ['a box holding everything', { left: -1e7, top: -1e7, right: 1e7, bottom: 1e7 }],
    ['a box touching a shape only by its radius', { left: nodes[0].x + nodes[0].r - 0.01, top: nodes[0].y, right: nodes[0].x + 100, bottom: nodes[0].y + 1 }],
    ['a box in empty space', { left: 5000, top: 5000, right: 5100, bottom: 5100 }],
    ['the node far off', { left: 1e6 - 1, top: -1e6 - 1, right: 1e6 + 1, bottom: -1e6 + 1 }],
  ])('finds in %s exactly the shapes reaching into it, in the nodes’ order', (_, box) => {
    const want = nodes.flatMap((n, i) => (n.x + n.r >= box.left && n.x - n.r <= box.right && n.y + n.r >= box.top && n.y - n.r <= box.bottom ? [i] : []))
    expect([...grid.inBox(box)]).toEqual(want)
  })

  it('gives the nearest node under a point as a walk over all of them would, the first on a tie', () => {
    const random = seededRandom(8)
    const points = [
      { x: nodes[10].x, y: nodes[10].y },
      { x: 1e6 + 2, y: -1e6 },
      { x: 5000, y: 5000 },
      ...Array.from({ length: 300 }, () => ({ x: random() * 3400 - 300, y: random() * 1800 - 1500 })),
    ]
    for (const pad of [0, 4, 40]) {
      for (const p of points) {
        let best = -1
        let bestD = Infinity
        nodes.forEach((n, i) => {
          const d = Math.hypot(n.x - p.x, n.y - p.y)
          if (d <= n.r + pad && d < bestD) [best, bestD] = [i, d]
        })
        expect(grid.nearest(p.x, p.y, pad)).toBe(best)
      }
    }
    expect(grid.nearest(nodes[10].x, nodes[10].y, 0)).toBe(10)
  })
})

describe('the grid of map nodes', () => {
  it('is empty without placed nodes and follows the nodes when built again', () => {
    const empty = new NodeGrid()
    empty.build([{ x: NaN, y: NaN, r: 4 }])
    expect([...empty.inBox({ left: -1e9, top: -1e9, right: 1e9, bottom: 1e9 })]).toEqual([])
    expect(empty.nearest(0, 0, 100)).toBe(-1)
    const moving = [{ x: 0, y: 0, r: 5 }]
    const g = new NodeGrid()
    g.build(moving)
    moving[0].x = 900
    g.build(moving)
    expect(g.nearest(900, 0, 0)).toBe(0)
    expect(g.nearest(0, 0, 0)).toBe(-1)
  })

  it('finds a large node from the next cell, where only its edge reaches into the box or under the point', () => {
    const g = new NodeGrid()
    g.build([
      { x: 0, y: 0, r: 4 },
      { x: 47, y: 0, r: 14 },
      { x: 1000, y: 0, r: 4 },
    ])
    expect([...g.inBox({ left: 60.9, top: -1, right: 80, bottom: 1 })]).toEqual([1])
    expect(g.nearest(60.9, 0, 0)).toBe(1)
  })
})

describe('the box around points', () => {
  it.each([
    ['one point', [3], [-4], { minX: 3, minY: -4, maxX: 3, maxY: -4 }],
    ['points on both sides of zero', [-5, 2, 9], [7, -1, 0], { minX: -5, minY: -1, maxX: 9, maxY: 7 }],
    ['a point not at a finite place among placed ones', [1, NaN, Infinity, 4], [2, 0, 1, -Infinity], { minX: 1, minY: 2, maxX: 1, maxY: 2 }],
    ['no point at a finite place', [NaN, -Infinity], [0, 0], null],
    ['no points', [], [], null],
  ])('of %s', (_, xs, ys, want) => {
    expect(boundsOf(Float64Array.from(xs), Float64Array.from(ys))).toEqual(want)
  })

  it('reads only the first points asked for', () => {
    expect(boundsOf([0, 1, 100], [0, 1, 100], 2)).toEqual({ minX: 0, minY: 0, maxX: 1, maxY: 1 })
  })
})
