// What the dashboard holds: statistics, two activity lists and the host's counts of the quarter's
// days and of the week, loaded together and kept on failure. The lists are capped; the counts
// cover the whole log.
import { reactive } from 'vue'
import type { Activity, ActivityTally, Stats } from '../../api/types'
import { DAY_MS, counted, numberText, plural, quarterDayBounds, quarterStart, relativeTime, weekBounds } from '../../lib/time'
import { sizeText } from '../../api/files'

export const ACTIVITY_LIMIT = 5000
export const RECENT_DAYS = 120
export const RELOAD_QUIET_MS = 400
export const HISTORY_STEP = 60

export interface DashboardSource {
  stats(): Promise<Stats>
  activity(since: number, limit?: number): Promise<Activity[]>
  activityTally(bounds: number[]): Promise<ActivityTally[]>
}

export interface DashboardState {
  now: number
  quarter: number
  stats: Stats | null
  recent: Activity[]
  quarterEntries: Activity[]
  /** One tally per day of the quarter shown. */
  quarterDays: ActivityTally[]
  week: ActivityTally | null
  loads: number
}

export function createDashboardData(source: DashboardSource, clock: () => number = Date.now) {
  const state = reactive<DashboardState>({
    now: clock(),
    quarter: quarterStart(clock()),
    stats: null,
    recent: [],
    quarterEntries: [],
    quarterDays: [],
    week: null,
    loads: 0,
  })
  let timer: ReturnType<typeof setTimeout> | null = null
  let latest = 0

  async function load(): Promise<void> {
    const ticket = ++latest
    const now = clock()
    const quarter = state.quarter
    try {
      const [stats, recent, quarterEntries, quarterDays, week] = await Promise.all([
        source.stats(),
        source.activity(now - RECENT_DAYS * DAY_MS, ACTIVITY_LIMIT),
        source.activity(quarter, ACTIVITY_LIMIT),
        source.activityTally(quarterDayBounds(quarter)),
        source.activityTally(weekBounds(now)),
      ])
      // An older answer arriving after a newer request would show a stale quarter.
      if (ticket !== latest) return
      Object.assign(state, { now, stats, recent, quarterEntries, quarterDays, week: week[0] ?? null, loads: state.loads + 1 })
    } catch {
      // The last values stay on screen.
    }
  }

  function scheduleReload(): void {
    if (timer) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      void load()
    }, RELOAD_QUIET_MS)
  }

  function dispose(): void {
    if (timer) clearTimeout(timer)
    timer = null
    latest++
  }

  return { state, load, scheduleReload, dispose }
}

export const groupDigits = numberText

export interface Tile {
  label: string
  value: string
  hint: string
}

export function tiles(s: Stats): Tile[] {
  const done = counted(s.tasks_done, 'сделана', 'сделаны', 'сделано')
  return [
    {
      label: 'Заметок',
      value: groupDigits(s.notes),
      hint: `${counted(s.categories, 'категория', 'категории', 'категорий')} · ` + counted(s.workspaces, 'воркспейс', 'воркспейса', 'воркспейсов'),
    },
    { label: 'Слов', value: groupDigits(s.words), hint: s.notes > 0 ? `≈ ${groupDigits(Math.round(s.words / s.notes))} в заметке` : '—' },
    { label: 'Файлы', value: groupDigits(s.files), hint: sizeText(s.files_bytes) },
    { label: 'Задачи', value: groupDigits(s.tasks_open), hint: `${plural(s.tasks_open, 'открыта', 'открыты', 'открыто')} · ${done}` },
  ]
}

export interface StatusInput {
  local: boolean
  syncError: string | null
  lastSyncAt: number | null
  pending: number
}

export function statusLine(s: StatusInput, reference: number): string {
  if (s.local) return 'хранится только на этом компьютере'
  let line: string
  if (s.syncError) line = 'не удалось синхронизировать'
  else if (s.lastSyncAt !== null) line = `синхронизировано ${relativeTime(s.lastSyncAt, reference)}`
  else line = 'ещё не синхронизировано'
  if (s.pending > 0) line += ` · ждут отправки: ${s.pending}`
  return line
}

export function eventsText(n: number): string {
  return `${groupDigits(n)} ${plural(n, 'событие', 'события', 'событий')} за квартал`
}

export function dayLabel(cell: { date: number; time: number; created: number; edited: number; deleted: number }, genitive: readonly string[]): string {
  const head = `${cell.date} ${genitive[new Date(cell.time).getMonth()]}: `
  const parts = [
    cell.created ? `создано ${cell.created}` : '',
    cell.edited ? `изменено ${cell.edited}` : '',
    cell.deleted ? `удалено ${cell.deleted}` : '',
  ].filter(Boolean)
  return head + (parts.length ? parts.join(', ') : 'без событий')
}

export function untaggedText(n: number): string {
  return `${counted(n, 'заметка', 'заметки', 'заметок')} без тегов`
}

export function clockText(ms: number): string {
  const d = new Date(ms)
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
}
