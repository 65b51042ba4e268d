// Times and counts as the interface words them, and the dashboard's calendar and activity feed.
// Days are the computer's local days; they are built from calendar fields, never by adding 24 hours,
// so that a summer-time change does not shift them.
import { ref } from 'vue'
import type { Activity, ActivityKind, ActivitySource, ActivityTally, NodeRole } from '../api/types'
import { ROLE } from '../api/constants'
import { counted, numberText, plural } from './plural'
import { roleWord } from './words'

export { counted, numberText, plural }

export const DAY_MS = 86_400_000
const CLOCK_MS = 30_000

/** The clock relative times are measured against; it ticks every 30 seconds so they age on screen. */
export const now = ref(Date.now())
let clock: ReturnType<typeof setInterval> | null = null

export function startClock(): void {
  if (clock) return
  now.value = Date.now()
  clock = setInterval(() => (now.value = Date.now()), CLOCK_MS)
}

export function stopClock(): void {
  if (clock) clearInterval(clock)
  clock = null
}

startClock()

const relative = new Intl.RelativeTimeFormat('ru', { numeric: 'auto' })
const longDate = new Intl.DateTimeFormat('ru', { day: 'numeric', month: 'short', year: 'numeric' })

export function relativeTime(ms: number | null | undefined, reference: number = now.value): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '—'
  const diff = ms - reference
  const size = Math.abs(diff)
  if (size <= 45_000) return 'только что'
  if (size < 3_600_000) return relative.format(Math.round(diff / 60_000), 'minute')
  if (size < DAY_MS) return relative.format(Math.round(diff / 3_600_000), 'hour')
  if (size < 30 * DAY_MS) return relative.format(Math.round(diff / DAY_MS), 'day')
  return longDate.format(ms)
}

export function pendingText(n: number): string {
  return counted(n, 'изменение не отправлено', 'изменения не отправлены', 'изменений не отправлено')
}

/** Backup sizes with a decimal point (file sizes elsewhere take a comma). */
export function backupSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} Б`
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} КБ`
  return `${(bytes / (1024 * 1024)).toFixed(1)} МБ`
}

export const monthNames = ['январь', 'февраль', 'март', 'апрель', 'май', 'июнь', 'июль', 'август', 'сентябрь', 'октябрь', 'ноябрь', 'декабрь']
export const monthGenitive = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря']

const two = (n: number) => String(n).padStart(2, '0')

/** "сегодня, 09:05", "вчера, 23:10" or "3 марта, 12:00". */
export function backupTimeText(seconds: number, reference: number = Date.now()): string {
  const at = new Date(seconds * 1000)
  const clockText = `${two(at.getHours())}:${two(at.getMinutes())}`
  const days = daysBetween(at.getTime(), reference)
  if (days === 0) return `сегодня, ${clockText}`
  if (days === 1) return `вчера, ${clockText}`
  return `${at.getDate()} ${monthGenitive[at.getMonth()]}, ${clockText}`
}

// ---- days and quarters

export function dayStart(ms: number): number {
  const d = new Date(ms)
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
}

export function dayKey(ms: number): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

/** Whole calendar days from the day of `ms` to the day of `reference`. */
function daysBetween(ms: number, reference: number): number {
  return Math.round((dayStart(reference) - dayStart(ms)) / DAY_MS)
}

function shiftDays(ms: number, days: number): number {
  const d = new Date(ms)
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime()
}

export function quarterStart(ms: number): number {
  const d = new Date(ms)
  return new Date(d.getFullYear(), d.getMonth() - (d.getMonth() % 3), 1).getTime()
}

export function addQuarters(ms: number, n: number): number {
  const d = new Date(ms)
  return new Date(d.getFullYear(), d.getMonth() + 3 * n, 1).getTime()
}

const ROMAN = ['I', 'II', 'III', 'IV']

export function quarterTitle(ms: number): string {
  const d = new Date(ms)
  return `${ROMAN[Math.floor(d.getMonth() / 3)]} квартал ${d.getFullYear()}`
}

export interface DayCell {
  key: string
  time: number
  date: number
  n: number
  created: number
  edited: number
  deleted: number
  level: number
  today: boolean
  future: boolean
}

export interface CalendarMonth {
  title: string
  key: string
  total: number
  /** Weeks from Monday; null stands for a day outside the month. */
  weeks: (DayCell | null)[][]
}

type Tally = ActivityTally

/** The start of each day of the quarter of `start`, and of the next quarter's first day: the spans
 * the host counts the calendar's days in. */
export function quarterDayBounds(start: number): number[] {
  const from = quarterStart(start)
  const to = addQuarters(from, 1)
  const bounds: number[] = []
  for (let day = from; day < to; day = shiftDays(day, 1)) bounds.push(day)
  bounds.push(to)
  return bounds
}

/** The spans of the week `weekSummary` sums: from the start of the day `days - 1` back, on. */
export function weekBounds(reference: number, days = 7): number[] {
  return [shiftDays(dayStart(reference), -(days - 1)), Number.MAX_SAFE_INTEGER]
}

/** An import's entry stands for every node it wrote. */
function nodesOf(e: Activity): number {
  return e.kind === 'create' && e.src === 'import' ? e.count : 1
}

/** What the entries tell of each span, as the host counts it from the whole log. */
export function tallyEntries(entries: readonly Activity[], bounds: readonly number[]): Tally[] {
  const tallies = bounds.slice(0, -1).map(() => ({ n: 0, created: 0, edited: 0, deleted: 0 }))
  const add = (t: Tally, e: Activity) => {
    t.n += nodesOf(e)
    if (e.kind === 'create') t.created += nodesOf(e)
    else if (e.kind === 'delete') t.deleted += e.count
    else t.edited++
  }
  const ascending = bounds.every((b, i) => i === 0 || b > bounds[i - 1])
  for (const e of entries) {
    if (!ascending) {
      // Spans that overlap or run backwards: each span looks at every entry.
      tallies.forEach((t, i) => e.ts >= bounds[i] && e.ts < bounds[i + 1] && add(t, e))
      continue
    }
    if (!(e.ts >= bounds[0] && e.ts < bounds[bounds.length - 1])) continue
    // The span that holds the entry: the last bound at or before it.
    let lo = 0
    let hi = bounds.length - 1
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1
      if (bounds[mid] <= e.ts) lo = mid
      else hi = mid
    }
    add(tallies[lo], e)
  }
  return tallies
}

export function quarterCalendar(entries: readonly Activity[], start: number, reference: number): CalendarMonth[] {
  return tallyCalendar(tallyEntries(entries, quarterDayBounds(start)), start, reference)
}

/** The calendar from one tally per day of the quarter (see quarterDayBounds). */
export function tallyCalendar(days: readonly Tally[], start: number, reference: number): CalendarMonth[] {
  const from = quarterStart(start)
  const perDay = new Map<string, Tally>()
  quarterDayBounds(from)
    .slice(0, -1)
    .forEach((day, i) => {
      const t = days[i]
      if (t && t.n > 0) perDay.set(dayKey(day), t)
    })
  const max = Math.max(0, ...[...perDay.values()].map((t) => t.n))
  const today = dayStart(reference)
  const first = new Date(from)
  return [0, 1, 2].map((m) => {
    const year = first.getFullYear()
    const month = first.getMonth() + m
    const monthStart = new Date(year, month, 1)
    const length = new Date(year, month + 1, 0).getDate()
    const cells: (DayCell | null)[] = Array((monthStart.getDay() + 6) % 7).fill(null)
    let total = 0
    for (let date = 1; date <= length; date++) {
      const time = new Date(year, month, date).getTime()
      const key = dayKey(time)
      const t = perDay.get(key) ?? { n: 0, created: 0, edited: 0, deleted: 0 }
      total += t.n
      const level = t.n === 0 ? 0 : Math.min(4, Math.max(1, Math.ceil((t.n / max) * 4)))
      cells.push({ key, time, date, ...t, level, today: time === today, future: time > today })
    }
    while (cells.length % 7) cells.push(null)
    const weeks: (DayCell | null)[][] = []
    for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7))
    const name = monthNames[monthStart.getMonth()]
    return {
      title: name[0].toUpperCase() + name.slice(1),
      key: `${monthStart.getFullYear()}-${two(monthStart.getMonth() + 1)}`,
      total,
      weeks,
    }
  })
}

export function weekSummary(entries: readonly Activity[], reference: number, days = 7): { created: number; edited: number; deleted: number } {
  return weekOf(tallyEntries(entries, weekBounds(reference, days))[0])
}

export function weekOf(t: Tally | undefined): { created: number; edited: number; deleted: number } {
  return { created: t?.created ?? 0, edited: t?.edited ?? 0, deleted: t?.deleted ?? 0 }
}

// ---- the activity feed

export const FOLD_MS = 600_000

export interface ActivityItem {
  key: string
  ts: number
  kind: ActivityKind
  nodeId: string
  role: NodeRole
  name: string
  count: number
  src: ActivitySource
  /** How many entries this item stands for. */
  folded: number
}

/** Which import each import entry came from: an import logs its nodes one after another, so its
 * entries are a run of ids of one kind that no other entry breaks, whatever creation times they carry. */
function importBatches(entries: readonly Activity[]): Map<number, number> {
  const batches = new Map<number, number>()
  let batch = 0
  let last: Activity | null = null
  for (const e of [...entries].sort((a, b) => a.id - b.id)) {
    if (e.src === 'import') {
      if (last?.src !== 'import' || last.kind !== e.kind) batch++
      batches.set(e.id, batch)
    }
    last = e
  }
  return batches
}

/** Newest first; the entries of one import, or a run of imports each under 10 minutes older than the
 * last, of one kind are one item, placed at its newest entry. Files and other nodes fold apart: the
 * item names them with one word. */
export function foldActivity(entries: readonly Activity[], kind: ActivityKind | 'all' = 'all'): ActivityItem[] {
  const batches = importBatches(entries)
  const items: ActivityItem[] = []
  const byBatch = new Map<string, ActivityItem>()
  let lastEntry: Activity | null = null
  let lastItem: ActivityItem | null = null
  for (const e of entries) {
    if (kind !== 'all' && e.kind !== kind) continue
    const batchKey = e.src === 'import' ? `${batches.get(e.id)} ${e.kind} ${e.role === ROLE.resource}` : ''
    const nearLast: boolean =
      lastEntry !== null &&
      lastItem === items.at(-1) &&
      e.src === 'import' &&
      lastEntry.src === 'import' &&
      lastEntry.kind === e.kind &&
      lastEntry.ts - e.ts < FOLD_MS &&
      (lastEntry.role === ROLE.resource) === (e.role === ROLE.resource)
    let item: ActivityItem | null = (batchKey ? byBatch.get(batchKey) : undefined) ?? (nearLast ? lastItem : null)
    if (item) {
      item.folded++
      item.count += e.count
    } else {
      item = { key: String(e.id), ts: e.ts, kind: e.kind, nodeId: e.node_id, role: e.role, name: e.name, count: e.count, src: e.src, folded: 1 }
      items.push(item)
    }
    if (batchKey) byBatch.set(batchKey, item)
    lastEntry = e
    lastItem = item
  }
  return items
}

const verbs: Record<ActivityKind, [string, string]> = {
  create: ['Создан', 'Создана'],
  edit: ['Изменён', 'Изменена'],
  move: ['Перемещён', 'Перемещена'],
  delete: ['Удалён', 'Удалена'],
}

export function activityText(item: Pick<ActivityItem, 'kind' | 'role' | 'folded'> & Partial<Pick<ActivityItem, 'count' | 'src'>>): string {
  const isFile = item.role === ROLE.resource
  // An import logs one entry for each batch of nodes it wrote, carrying their number.
  const imported = item.src === 'import' && item.kind === 'create' ? (item.count ?? item.folded) : item.folded
  if (item.folded > 1 || imported > 1) {
    const n = Math.max(item.folded, imported)
    return `Импортировано ${isFile ? counted(n, 'файл', 'файла', 'файлов') : counted(n, 'элемент', 'элемента', 'элементов')}`
  }
  if (item.kind === 'create' && isFile) return 'Добавлен файл'
  const role = roleWord(item.role)
  const verb = verbs[item.kind] ?? verbs.edit
  return `${verb[role.feminine ? 1 : 0]} ${role.word}`
}

export function moreText(count: number): string {
  if (count <= 1) return ''
  const n = count - 1
  return `и ещё ${counted(n, 'элемент', 'элемента', 'элементов')}`
}

export function dayTitle(ms: number, reference: number): string {
  const days = daysBetween(ms, reference)
  if (days <= 0) return 'Сегодня'
  if (days === 1) return 'Вчера'
  const d = new Date(ms)
  const year = d.getFullYear() === new Date(reference).getFullYear() ? '' : ` ${d.getFullYear()}`
  return `${d.getDate()} ${monthGenitive[d.getMonth()]}${year}`
}

export function groupByDay<I extends { ts: number }>(items: readonly I[], reference: number): { title: string; items: I[] }[] {
  const groups: { title: string; items: I[] }[] = []
  for (const item of items) {
    const title = dayTitle(item.ts, reference)
    const last = groups.at(-1)
    if (last && last.title === title) last.items.push(item)
    else groups.push({ title, items: [item] })
  }
  return groups
}
