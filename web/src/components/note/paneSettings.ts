// The interface settings the note pane reads and writes, over the shared settings record: each
// field read from the record when the settings store holds it, else from the stored JSON, else
// its default. Written back through `saveSettings`, so the record stays one.
import { isLocalProfile, LOCAL_KEY, readStored, saveSettings, SERVER_KEY, uiSettings } from '../../stores/settings'

export type WidthId = 'narrow' | 'normal' | 'wide' | 'full'

export const NOTE_WIDTHS: ReadonlyArray<{ id: WidthId; label: string; ch: number }> = [
  { id: 'narrow', label: 'Узкий', ch: 54 },
  { id: 'normal', label: 'Стандарт', ch: 68 },
  { id: 'wide', label: 'Широкий', ch: 92 },
  { id: 'full', label: 'Во всю ширину', ch: 110 },
]

interface PaneFields {
  live: boolean
  toc: boolean
  locked: Record<string, true>
  noteWidth: Record<string, WidthId>
  look: { measure?: number; tableFit?: boolean }
  focusTitle: boolean
}

const record = uiSettings as unknown as Partial<PaneFields>

function stored<K extends keyof PaneFields>(key: K): unknown {
  if (key in record) return record[key]
  return readStored(isLocalProfile() ? LOCAL_KEY : SERVER_KEY)[key]
}

const isMap = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

export const paneSettings = {
  get live(): boolean {
    return stored('live') !== false
  },
  get toc(): boolean {
    return stored('toc') !== false
  },
  get locked(): Record<string, true> {
    const v = stored('locked')
    return isMap(v) ? (v as Record<string, true>) : {}
  },
  get noteWidth(): Record<string, WidthId> {
    const v = stored('noteWidth')
    return isMap(v) ? (v as Record<string, WidthId>) : {}
  },
  get measure(): number {
    const look = stored('look')
    return isMap(look) && typeof look.measure === 'number' ? look.measure : 68
  },
  get tableFit(): boolean {
    const look = stored('look')
    return isMap(look) && look.tableFit === true
  },
  get focusTitle(): boolean {
    return record.focusTitle === true
  },
}

function write<K extends keyof PaneFields>(key: K, value: PaneFields[K]): void {
  record[key] = value
  if (key !== 'focusTitle') saveSettings()
}

export function setLive(on: boolean): void {
  write('live', on)
}

export function setToc(on: boolean): void {
  write('toc', on)
}

export function clearFocusTitle(): void {
  write('focusTitle', false)
}

export function isNoteLocked(id: string): boolean {
  return paneSettings.locked[id] === true
}

const LOCK_ID_LIMIT = 80

export function toggleNoteLocked(id: string): void {
  const locked = { ...paneSettings.locked }
  if (locked[id]) delete locked[id]
  else if (id.length < LOCK_ID_LIMIT) locked[id] = true
  write('locked', locked)
}

export function nearestWidth(measure: number): WidthId {
  let best = NOTE_WIDTHS[1]
  for (const w of NOTE_WIDTHS) if (Math.abs(w.ch - measure) < Math.abs(best.ch - measure)) best = w
  return best.id
}

export function noteWidthOf(id: string): WidthId {
  const chosen = paneSettings.noteWidth[id]
  return NOTE_WIDTHS.some((w) => w.id === chosen) ? chosen : nearestWidth(paneSettings.measure)
}

const WIDTH_ENTRIES = 500

export function setNoteWidth(id: string, width: WidthId): void {
  const map = { ...paneSettings.noteWidth }
  delete map[id]
  if (width !== nearestWidth(paneSettings.measure)) map[id] = width
  const keys = Object.keys(map)
  for (const key of keys.slice(0, Math.max(0, keys.length - WIDTH_ENTRIES))) delete map[key]
  write('noteWidth', map)
}

/** The editor's side spacing for a width and an editor width, in pixels. */
export function editorPad(width: WidthId, editorWidth: number): number {
  if (width === 'full') return 28
  const ch = NOTE_WIDTHS.find((w) => w.id === width)!.ch
  return Math.max(28, editorWidth / 2 - Math.round((ch * 400) / 68))
}

/** A stamp in seconds or milliseconds, as milliseconds. */
export function stampMs(stamp: number): number {
  return stamp <= 1e11 ? stamp * 1000 : stamp
}

const relative = new Intl.RelativeTimeFormat('ru', { numeric: 'auto' })
const longAgo = new Intl.DateTimeFormat('ru', { day: 'numeric', month: 'short', year: 'numeric' })

/** "только что", "5 минут назад", "вчера", or a date for older moments. */
export function relativeTime(ms: number | null | undefined, reference = Date.now()): string {
  if (!ms) return '—'
  const seconds = (ms - reference) / 1000
  if (Math.abs(seconds) < 45) return 'только что'
  const minutes = seconds / 60
  if (Math.abs(minutes) < 60) return relative.format(Math.round(minutes), 'minute')
  const hours = minutes / 60
  if (Math.abs(hours) < 24) return relative.format(Math.round(hours), 'hour')
  const days = hours / 24
  if (Math.abs(days) < 30) return relative.format(Math.round(days), 'day')
  return longAgo.format(new Date(ms))
}
