// @vitest-environment node
// Drawn on a real raster canvas (the one pdf.js brings along), so that pixels can be compared.
import { beforeAll, describe, expect, it } from 'vitest'
import type { GraphKind, Layout, LayoutNode } from './graph'
import { NodeGrid } from './mapIndex'
import { DETAIL_NODES, paintMap, SlicedPainter, type MapInks, type MapScene } from './mapPainter'
import type { Viewport } from './mapViewport'

type RasterCanvas = { width: number; height: number; getContext(kind: '2d'): CanvasRenderingContext2D }
let createCanvas: (w: number, h: number) => RasterCanvas
const raster = await import('@napi-rs/canvas').catch(() => null)

beforeAll(() => {
  if (!raster) return
  createCanvas = raster.createCanvas as unknown as typeof createCanvas
  Object.assign(globalThis, {
    Path2D: raster.Path2D,
    ImageData: raster.ImageData,
    OffscreenCanvas: class {
      constructor(w: number, h: number) {
        return createCanvas(w, h)
      }
    },
  })
})

const INKS: MapInks = { background: '#ffffff', ink: '#14262e', muted: '#6b7a82', sea: '#02aeb6', rule: '#cfd6db', font: 'sans-serif' }
const KINDS: GraphKind[] = ['note', 'note', 'folder', 'file']

/** `count` nodes on a spiral, each linked to the next and to one far off, in two groups. */
function sceneOf(count: number, marks: Partial<MapScene> = {}): MapScene {
  const nodes: LayoutNode[] = Array.from({ length: count }, (_, i) => {
    const kind = KINDS[i % KINDS.length]
    const turn = Math.sqrt(i) * 0.9
    return {
      node: { id: `n${i}`, name: `Заметка ${i}`, kind, group: i % 2 ? 'g1' : 'g2', degree: i % 7, tags: [] },
      x: Math.cos(turn * 3) * turn * 9,
      y: Math.sin(turn * 3) * turn * 9,
      vx: 0,
      vy: 0,
      r: kind === 'folder' ? 7 : 4 + (i % 3),
      fixed: false,
    }
  })
  const ends = new Int32Array(4 * count)
  for (let i = 0; i < count; i++) {
    ends.set([i, (i + 1) % count], 4 * i)
    ends.set([i, (i * 31 + 7) % count], 4 * i + 2)
  }
  const kinds = Uint8Array.from({ length: 2 * count }, (_, k) => k % 3)
  const layout: Layout = { nodes, ends, links: new Uint8Array(2 * count).fill(1), kinds, temperature: 0, ticks: 0 }
  const grid = new NodeGrid()
  grid.build(nodes)
  return {
    layout,
    colors: new Map([
      ['g1', '#d9480f'],
      ['g2', '#5c7cfa'],
    ]),
    focus: null,
    current: null,
    matches: [],
    searching: false,
    grid,
    ...marks,
  }
}

function viewFor(scene: MapScene, width: number, height: number): Viewport {
  const reach = Math.max(...scene.layout.nodes.map((n) => Math.hypot(n.x, n.y))) + 10
  const zoom = Math.min(width, height) / (2 * reach)
  return { zoom, ox: width / 2, oy: height / 2, width, height, fitted: true }
}

const pixels = (c: RasterCanvas) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data

/** The bytes in which two pictures differ. */
function differing(a: RasterCanvas, b: RasterCanvas): number {
  const [p, q] = [pixels(a), pixels(b)]
  let count = Math.abs(p.length - q.length)
  for (let i = 0; i < Math.min(p.length, q.length); i++) if (p[i] !== q[i]) count++
  return count
}

/** Runs the slices a painter left for later, as the page's tasks would; gives their count. */
function drain(queued: Array<() => void>): number {
  let slices = 0
  while (queued.length) {
    queued.shift()!()
    slices++
  }
  return slices
}

describe.skipIf(!raster)('a map drawn in slices', () => {
  const size = { w: 320, h: 240 }
  it.each([
    ['an overview, nodes as pixels', DETAIL_NODES + 500, { focus: 'n12', current: 'n40', matches: ['n3', 'n700'], searching: true }],
    ['a close map with shapes and labels', 60, { focus: 'n5', current: 'n9' }],
    ['a close map while searching', 60, { matches: ['n2', 'n31'], searching: true }],
  ])('%s gives the pixels of the whole drawing', (_, count, marks) => {
    const scene = sceneOf(count, marks)
    const view = viewFor(scene, size.w, size.h)
    const whole = createCanvas(size.w, size.h)
    paintMap(whole.getContext('2d'), view, scene, INKS)

    const target = createCanvas(size.w, size.h)
    const ctx = target.getContext('2d')
    ctx.fillStyle = '#123456'
    ctx.fillRect(0, 0, size.w, size.h)
    const before = createCanvas(size.w, size.h)
    before.getContext('2d').drawImage(target as never, 0, 0)
    const queued: Array<() => void> = []
    const painter = new SlicedPainter(0, (go) => queued.push(go))
    let shown = 0
    painter.paint(ctx, view, scene, INKS, () => shown++)
    // The previous frame stays until the new one is whole.
    expect(painter.busy).toBe(true)
    expect(differing(target, before)).toBe(0)
    const slices = drain(queued)
    expect(slices).toBeGreaterThan(1)
    expect(shown).toBe(1)
    expect(painter.busy).toBe(false)
    expect(differing(target, whole)).toBe(0)
  })

  it('finishes at once when asked, and a newer drawing replaces one in the making', () => {
    const first = sceneOf(60, { focus: 'n1' })
    const second = sceneOf(60, { focus: 'n30' })
    const view = viewFor(first, size.w, size.h)
    const whole = createCanvas(size.w, size.h)
    paintMap(whole.getContext('2d'), view, second, INKS)

    const target = createCanvas(size.w, size.h)
    const queued: Array<() => void> = []
    const painter = new SlicedPainter(0, (go) => queued.push(go))
    const heard: string[] = []
    painter.paint(target.getContext('2d'), view, first, INKS, () => heard.push('first'))
    painter.paint(target.getContext('2d'), view, second, INKS, () => heard.push('second'))
    painter.finish()
    expect(heard).toEqual(['second'])
    expect(differing(target, whole)).toBe(0)
    // The slices still queued belong to drawings that are done or dropped.
    drain(queued)
    expect(heard).toEqual(['second'])
  })

  it('does not stay busy after a drawing broke', () => {
    const scene = sceneOf(60)
    const broken = { ...scene, layout: { ...scene.layout, nodes: scene.layout.nodes.slice(0, 10) } }
    const target = createCanvas(size.w, size.h)
    const queued: Array<() => void> = []
    const painter = new SlicedPainter(0, (go) => queued.push(go))
    painter.paint(target.getContext('2d'), viewFor(scene, size.w, size.h), broken, INKS)
    expect(() => drain(queued)).toThrow()
    expect(painter.busy).toBe(false)
  })
})
