// Messages between the link map and its layout worker, and the page's end of them.
//
// The page sends its rows and the filters (a new generation each time); the worker builds the
// graph, filters and places it, answers with the nodes shown, then holds and releases dragged
// nodes. It sends positions, and sends again only after the page says it drew the last ones, so
// that a page slower than the layout never falls behind on a queue of stale positions.
import type { MapFilters } from './graph'
import type { FlatMap, MapSummary, PackedRows } from './mapBuild'

/** Filters as a message carries them: plain sets, not the page's reactive ones. */
export const plainFilters = (f: MapFilters): MapFilters => ({ ...f, hiddenGroups: new Set(f.hiddenGroups), tags: new Set(f.tags) })

export type ToLayout =
  | { type: 'build'; generation: number; rows: PackedRows; filters: MapFilters }
  | { type: 'filter'; generation: number; filters: MapFilters }
  | { type: 'hold'; generation: number; index: number; x: number; y: number; heat: number }
  | { type: 'release'; generation: number; index: number; heat: number }
  | { type: 'stop' }
  /** The page has drawn the positions sent last. */
  | { type: 'drawn'; generation: number }

export interface Positions {
  type: 'positions'
  generation: number
  xs: Float64Array
  ys: Float64Array
  ticks: number
  temperature: number
  rested: boolean
}

/** The graph built and filtered: the nodes shown, where they start, and what the bar shows. */
export interface Built {
  type: 'built'
  generation: number
  map: FlatMap
  summary: MapSummary
}

export type FromLayout = Positions | Built

export interface LayoutClientHooks {
  /** The map of the rows or filters sent last. */
  built(m: Built): void
  /** Positions of the map built last. */
  positions(m: Positions): void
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

  /** Starts the worker ahead of the first rows: its start then overlaps the wait for the links. */
  warm(): void {
    this.started()
  }

  /** A worker takes the rows to build from; false leaves the map to the page. */
  build(rows: PackedRows, filters: MapFilters): boolean {
    const transfer = [rows.idEnds.buffer, rows.parents.buffer, rows.roles.buffer, rows.tagged.buffer, rows.links.buffer]
    return this.send({ type: 'build', generation: ++this.generation, rows, filters: plainFilters(filters) }, transfer)
  }

  filter(filters: MapFilters): boolean {
    return this.send({ type: 'filter', generation: ++this.generation, filters: plainFilters(filters) })
  }

  hold(index: number, x: number, y: number, heat: number): boolean {
    return this.send({ type: 'hold', generation: this.generation, index, x, y, heat })
  }

  release(index: number, heat: number): boolean {
    return this.send({ type: 'release', generation: this.generation, index, heat })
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
      if (e.data.generation !== this.generation) return
      if (e.data.type === 'built') this.hooks.built(e.data)
      else this.hooks.positions(e.data)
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
