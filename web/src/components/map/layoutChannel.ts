// Messages between the link map and its layout worker.
import type { LayoutState } from './graph'

export type ToLayout =
  | { type: 'start'; generation: number; layout: LayoutState }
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
