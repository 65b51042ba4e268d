// Messages between the link map and its layout worker, and the page's end of them.
//
// The page starts a layout (a new generation), then holds and releases dragged nodes. The worker
// sends positions, and sends again only after the page says it drew the last ones, so that a
// page slower than the layout never falls behind on a queue of stale positions.
import type { Body, LayoutState } from './graph'

/** A layout as flat arrays, moved to the worker rather than copied: tens of thousands of node
 * objects cost a long pause to clone. */
export interface PackedLayout {
  /** Per node x, y, vx, vy, r. */
  bodies: Float64Array
  fixed: Uint8Array
  ends: Int32Array
  links: Uint8Array
  temperature: number
  ticks: number
}

export function pack(layout: LayoutState): PackedLayout {
  const n = layout.nodes.length
  const bodies = new Float64Array(5 * n)
  const fixed = new Uint8Array(n)
  layout.nodes.forEach((b, i) => {
    const o = 5 * i
    bodies[o] = b.x
    bodies[o + 1] = b.y
    bodies[o + 2] = b.vx
    bodies[o + 3] = b.vy
    bodies[o + 4] = b.r
    fixed[i] = b.fixed ? 1 : 0
  })
  return { bodies, fixed, ends: layout.ends.slice(), links: layout.links.slice(), temperature: layout.temperature, ticks: layout.ticks }
}

export function unpack(p: PackedLayout): LayoutState {
  const nodes: Body[] = []
  for (let i = 0; i < p.fixed.length; i++) {
    const o = 5 * i
    nodes.push({ x: p.bodies[o], y: p.bodies[o + 1], vx: p.bodies[o + 2], vy: p.bodies[o + 3], r: p.bodies[o + 4], fixed: p.fixed[i] === 1 })
  }
  return { nodes, ends: p.ends, links: p.links, temperature: p.temperature, ticks: p.ticks }
}

export type ToLayout =
  | { type: 'start'; generation: number; layout: PackedLayout }
  | { type: 'hold'; index: number; x: number; y: number; heat: number }
  | { type: 'release'; index: number; heat: number }
  | { type: 'stop' }
  /** The page has drawn the positions sent last. */
  | { type: 'drawn'; generation: number }

export interface FromLayout {
  generation: number
  xs: Float64Array
  ys: Float64Array
  ticks: number
  temperature: number
  rested: boolean
}

export interface LayoutClientHooks {
  /** Positions of the layout started last. */
  positions(m: FromLayout): void
  /** The worker could not start or broke: the page runs the layout from now on. */
  failed(): void
}

/** The page's end: one worker, made when first needed; every call says whether a worker took it. */
export class LayoutClient {
  private worker: Worker | null = null
  private broken = false
  private generation = 0

  constructor(private readonly hooks: LayoutClientHooks) {}

  /** A worker runs the layout (it may still fail to start). */
  get active(): boolean {
    return this.worker !== null
  }

  get current(): number {
    return this.generation
  }

  start(layout: LayoutState): boolean {
    const packed = pack(layout)
    return this.send({ type: 'start', generation: ++this.generation, layout: packed }, [
      packed.bodies.buffer,
      packed.fixed.buffer,
      packed.ends.buffer,
      packed.links.buffer,
    ])
  }

  hold(index: number, x: number, y: number, heat: number): boolean {
    return this.send({ type: 'hold', index, x, y, heat })
  }

  release(index: number, heat: number): boolean {
    return this.send({ type: 'release', index, heat })
  }

  /** The page drew the positions of `generation`. */
  drawn(generation: number): void {
    this.worker?.postMessage({ type: 'drawn', generation } satisfies ToLayout)
  }

  close(): void {
    this.worker?.terminate()
    this.worker = null
  }

  private send(m: ToLayout, transfer: Transferable[] = []): boolean {
    const w = this.started()
    w?.postMessage(m, transfer)
    return w !== null
  }

  private started(): Worker | null {
    if (this.worker || this.broken || typeof Worker === 'undefined') return this.worker
    try {
      this.worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' })
    } catch {
      this.broken = true
      return null
    }
    this.worker.onmessage = (e: MessageEvent<FromLayout>) => {
      if (e.data.generation === this.generation) this.hooks.positions(e.data)
    }
    this.worker.onerror = (e) => {
      e.preventDefault()
      this.close()
      this.broken = true
      this.hooks.failed()
    }
    return this.worker
  }
}
