import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Activity, Stats } from '../../api/types'
import { createDashboardData, dayLabel, statusLine, tiles, type DashboardSource } from './dashboardData'
import { monthGenitive, quarterDayBounds, quarterStart, weekBounds } from '../../lib/time'

const stats = (over: Partial<Stats> = {}): Stats => ({
  teams: 0,
  workspaces: 2,
  categories: 5,
  notes: 3,
  files: 1,
  files_bytes: 2048,
  words: 12345,
  tasks_open: 1,
  tasks_done: 2,
  untagged: 0,
  pending: 0,
  tags: [],
  ...over,
})

const entry = (id: number, ts: number): Activity => ({ id, ts, kind: 'edit', node_id: 'n', role: 4, name: 'x', count: 1, src: 'local' })

function source(): DashboardSource & { fail: boolean; calls: unknown[][] } {
  const s = {
    fail: false,
    calls: [] as unknown[][],
    n: 0,
    stats: async () => {
      s.calls.push(['stats'])
      if (s.fail) throw new Error('database is locked')
      return stats({ notes: ++s.n })
    },
    activity: async (since: number, limit?: number) => {
      s.calls.push(['activity', since, limit])
      return [entry(s.n, since)]
    },
    activityTally: async (bounds: number[]) => {
      s.calls.push(['activityTally', bounds])
      return bounds.slice(1).map(() => ({ n: 1, created: 0, edited: 1, deleted: 0 }))
    },
  }
  return s
}

describe('dashboard loading', () => {
  const APRIL_1 = new Date(2026, 3, 1, 10, 0).getTime()
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(APRIL_1)
  })
  afterEach(() => vi.useRealTimers())

  it('asks for statistics, both activity lists with the cap, the quarter from its first day and the counts of its days and the week', async () => {
    const src = source()
    const d = createDashboardData(src)
    await d.load()
    expect(src.calls).toEqual([
      ['stats'],
      ['activity', APRIL_1 - 120 * 86_400_000, 5000],
      ['activity', quarterStart(APRIL_1), 5000],
      ['activityTally', quarterDayBounds(APRIL_1)],
      ['activityTally', weekBounds(APRIL_1)],
    ])
    // April to June: 91 days, each a span from its midnight to the next.
    expect(quarterDayBounds(APRIL_1)).toHaveLength(92)
    expect(quarterDayBounds(APRIL_1).at(-1)).toBe(new Date(2026, 6, 1).getTime())
    expect(d.state.quarterDays).toHaveLength(91)
    expect(d.state.week).toEqual({ n: 1, created: 0, edited: 1, deleted: 0 })
    expect(d.state.quarter).toBe(new Date(2026, 3, 1).getTime())
    expect(d.state.stats?.notes).toBe(1)
  })

  it('reloads once per burst of changes, 400 ms after the last', async () => {
    const src = source()
    const d = createDashboardData(src)
    for (let i = 0; i < 5; i++) {
      d.scheduleReload()
      await vi.advanceTimersByTimeAsync(300)
    }
    expect(src.calls).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(100)
    expect(src.calls.filter((c) => c[0] === 'stats')).toHaveLength(1)
    d.scheduleReload()
    d.dispose()
    await vi.advanceTimersByTimeAsync(1000)
    expect(src.calls.filter((c) => c[0] === 'stats')).toHaveLength(1)
  })

  it('keeps every held value when a load fails and takes "now" afresh on the next', async () => {
    const src = source()
    const d = createDashboardData(src)
    await d.load()
    const before = { ...d.state }
    src.fail = true
    vi.setSystemTime(APRIL_1 + 60_000)
    await d.load()
    expect(d.state).toEqual(before)
    src.fail = false
    await d.load()
    expect(d.state.now).toBe(APRIL_1 + 60_000)
    expect(d.state.stats?.notes).toBe(2)
  })

  it('drops an older answer that arrives after a newer one', async () => {
    let release: (() => void) | null = null
    const src = source()
    const slow: DashboardSource = {
      stats: () => new Promise((r) => (release = () => r(stats({ notes: 99 })))),
      activity: src.activity,
      activityTally: src.activityTally,
    }
    const d = createDashboardData({ stats: () => (release ? src.stats() : slow.stats()), activity: src.activity, activityTally: src.activityTally })
    const first = d.load()
    const second = d.load()
    await second
    release!()
    await first
    expect(d.state.stats?.notes).toBe(1)
  })
})

describe('dashboard texts', () => {
  it.each([
    [stats(), ['3', '5 категорий · 2 воркспейса'], ['12\u202f345', '≈ 4\u202f115 в заметке'], ['1', '2 КБ'], ['1', 'открыта · 2 сделаны']],
    [
      stats({ notes: 0, categories: 1, workspaces: 1, words: 0, tasks_open: 5, tasks_done: 1 }),
      ['0', '1 категория · 1 воркспейс'],
      ['0', '—'],
      ['1', '2 КБ'],
      ['5', 'открыто · 1 сделана'],
    ],
    [
      stats({ notes: 0, categories: 21, workspaces: 1, words: 0, tasks_open: 21, tasks_done: 3 }),
      ['0', '21 категория · 1 воркспейс'],
      ['0', '—'],
      ['1', '2 КБ'],
      ['21', 'открыта · 3 сделаны'],
    ],
  ])('tiles', (s, ...want) => {
    expect(tiles(s).map((t) => [t.value, t.hint])).toEqual(want)
  })

  it.each([
    [{ local: true, syncError: 'x', lastSyncAt: null, pending: 3 }, 'хранится только на этом компьютере'],
    [{ local: false, syncError: 'offline', lastSyncAt: 1, pending: 0 }, 'не удалось синхронизировать'],
    [{ local: false, syncError: null, lastSyncAt: null, pending: 2 }, 'ещё не синхронизировано · ждут отправки: 2'],
    [{ local: false, syncError: null, lastSyncAt: 1000, pending: 0 }, 'синхронизировано только что'],
  ])('status line %#', (input, want) => {
    expect(statusLine(input, 1000)).toBe(want)
  })

  it('names a day with only the counts it has', () => {
    const time = new Date(2026, 3, 5).getTime()
    expect(dayLabel({ date: 5, time, created: 0, edited: 0, deleted: 0 }, monthGenitive)).toBe('5 апреля: без событий')
    expect(dayLabel({ date: 5, time, created: 2, edited: 0, deleted: 1 }, monthGenitive)).toBe('5 апреля: создано 2, удалено 1')
  })
})
