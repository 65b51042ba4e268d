import { afterEach, describe, expect, it } from 'vitest'
import type { Activity, ActivityKind, ActivitySource, NodeRole } from '../api/types'
import { ROLE } from '../api/constants'
import {
  activityText,
  backupSizeText,
  backupTimeText,
  dayTitle,
  foldActivity,
  groupByDay,
  moreText,
  numberText,
  plural,
  quarterCalendar,
  quarterStart,
  quarterTitle,
  relativeTime,
  tallyEntries,
  weekSummary,
} from './time'

const zone = process.env.TZ
afterEach(() => {
  process.env.TZ = zone
})

/** Local time in the zone the test runs in. */
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime()

let nextId = 1
const entry = (ts: number, kind: ActivityKind, src: ActivitySource = 'local', count = 1, role: NodeRole = ROLE.document): Activity => ({
  id: nextId++,
  ts,
  kind,
  node_id: `n${nextId}`,
  role,
  name: 'x',
  count,
  src,
})

describe('plural', () => {
  it.each([
    [1, 'one'],
    [2, 'few'],
    [4, 'few'],
    [5, 'many'],
    [11, 'many'],
    [14, 'many'],
    [19, 'many'],
    [21, 'one'],
    [22, 'few'],
    [111, 'many'],
    [-3, 'few'],
    [0, 'many'],
  ])('%d takes %s', (n, form) => {
    expect(plural(n, 'one', 'few', 'many')).toBe(form)
  })
})

describe('relative time', () => {
  const ref = at(2026, 12, 16, 12)
  it.each([
    [null, '—'],
    [ref - 40_000, 'только что'],
    [ref + 30_000, 'только что'],
    [ref - 5 * 60_000, '5 минут назад'],
    [ref + 2 * 60_000, 'через 2 минуты'],
    [ref - 3 * 3_600_000, '3 часа назад'],
    [ref - 24 * 3_600_000, 'вчера'],
    [ref - 5 * 86_400_000, '5 дней назад'],
    [ref - 40 * 86_400_000, '6 нояб. 2026 г.'],
  ])('%s reads %s', (ms, text) => {
    expect(relativeTime(ms, ref)).toBe(text)
  })
})

describe('backup texts', () => {
  it.each([
    [1023, '1023 Б'],
    [1536, '2 КБ'],
    [1.25 * 1024 * 1024, '1.3 МБ'],
    [20_000_000, '19.1 МБ'],
  ])('%d bytes', (bytes, text) => {
    expect(backupSizeText(bytes)).toBe(text)
  })

  it('names today and yesterday by calendar day, and other days by date', () => {
    const ref = at(2026, 3, 2, 0, 30)
    expect(backupTimeText(at(2026, 3, 2, 0, 5) / 1000, ref)).toBe('сегодня, 00:05')
    expect(backupTimeText(at(2026, 3, 1, 23, 59) / 1000, ref)).toBe('вчера, 23:59')
    expect(backupTimeText(at(2026, 2, 28, 9, 7) / 1000, ref)).toBe('28 февраля, 09:07')
  })
})

describe('quarters', () => {
  it('starts weeks on Monday, fills the last week and levels days against the busiest one', () => {
    process.env.TZ = 'Europe/Berlin' // summer time begins on 29 March 2026
    const start = quarterStart(at(2026, 2, 14))
    expect(quarterTitle(start)).toBe('I квартал 2026')
    const entries = [
      ...Array.from({ length: 8 }, () => entry(at(2026, 3, 29, 10), 'edit')),
      entry(at(2026, 3, 30, 1), 'create'),
      entry(at(2026, 3, 30, 2), 'delete', 'local', 3),
      entry(at(2026, 4, 1, 0, 0), 'edit'), // the next quarter
    ]
    const months = quarterCalendar(entries, start, at(2026, 3, 30, 9))
    expect(months.map((m) => [m.title, m.key, m.total])).toEqual([
      ['Январь', '2026-01', 0],
      ['Февраль', '2026-02', 0],
      ['Март', '2026-03', 10],
    ])
    // 1 January 2026 is a Thursday; February and March begin on a Sunday.
    expect(months[0].weeks[0].filter((c) => c === null)).toHaveLength(3)
    expect(months[2].weeks[0].slice(0, 6)).toEqual([null, null, null, null, null, null])
    expect(months[2].weeks[0][6]?.key).toBe('2026-03-01')
    const days = months[2].weeks.flat().filter((c) => c !== null)
    expect(days.map((c) => c!.key)).toEqual(Array.from({ length: 31 }, (_, i) => `2026-03-${String(i + 1).padStart(2, '0')}`))
    expect(months[2].weeks.every((w) => w.length === 7)).toBe(true)
    const day29 = days[28]!
    const day30 = days[29]!
    expect(day29).toMatchObject({ n: 8, edited: 8, level: 4, today: false, future: false })
    expect(day30).toMatchObject({ n: 2, created: 1, deleted: 3, level: 1, today: true, future: false })
    expect(days[30]!.future).toBe(true)
  })

  it('sums the week from the start of the day six days back', () => {
    const ref = at(2026, 12, 16, 12)
    const entries = [
      entry(at(2026, 12, 10, 0, 0), 'create', 'import', 12),
      entry(at(2026, 12, 9, 23, 59), 'create'), // eight days ago
      entry(at(2026, 12, 16, 8), 'create', 'local', 5),
      entry(at(2026, 12, 15), 'delete', 'local', 4),
      entry(at(2026, 12, 14), 'move'),
      entry(at(2026, 12, 14), 'edit'),
    ]
    expect(weekSummary(entries, ref)).toEqual({ created: 13, deleted: 4, edited: 2 })
  })
})

describe('tallies of spans', () => {
  const zero = { n: 0, created: 0, edited: 0, deleted: 0 }
  it.each<[string, number[], object[]]>([
    [
      'in order',
      [10, 20, 30],
      [
        { n: 2, created: 1, edited: 1, deleted: 0 },
        { n: 3, created: 1, edited: 1, deleted: 3 },
      ],
    ],
    ['backwards', [30, 20, 10], [zero, zero]],
    ['out of order', [10, 30, 20], [{ n: 5, created: 2, edited: 2, deleted: 3 }, zero]],
  ])('counts each entry in the span that holds it, a span ending before its next, %s', (_, bounds, tallies) => {
    const log = [9, 10, 19, 20, 29, 30].map((ts, i) => entry(ts, i % 2 ? 'create' : 'edit'))
    log.push(entry(25, 'delete', 'local', 3))
    expect(tallyEntries(log, bounds)).toEqual(tallies)
  })
})

describe('activity feed', () => {
  const t = at(2026, 12, 16, 12)
  const min = 60_000
  const day = 86_400_000
  const newestFirst = (entries: Activity[]) => [...entries].sort((a, b) => b.ts - a.ts || b.id - a.id)

  it.each([
    ['9 minutes apart fold', [entry(t, 'create', 'import'), entry(t - 9 * min, 'create', 'import')], 'all', [2]],
    [
      'two imports 11 minutes apart, with other work logged between, do not',
      newestFirst([entry(t, 'create', 'import'), entry(t - 30 * day, 'create', 'remote'), entry(t - 11 * min, 'create', 'import')]),
      'all',
      [1, 1, 1],
    ],
    [
      'one import folds whatever creation times its nodes carry, across other entries',
      newestFirst([entry(t, 'create', 'import'), entry(t - 2 * day, 'create', 'import'), entry(t - 900 * day, 'create', 'import'), entry(t - day, 'edit')]),
      'all',
      [3, 1],
    ],
    [
      'its files fold apart from its notes',
      newestFirst([
        entry(t, 'create', 'import'),
        entry(t - day, 'create', 'import', 1, ROLE.resource),
        entry(t - 2 * day, 'create', 'import'),
        entry(t - 3 * day, 'create', 'import', 1, ROLE.resource),
      ]),
      'all',
      [2, 2],
    ],
    ['a chain folds step by step', [entry(t, 'create', 'import'), entry(t - 9 * min, 'create', 'import'), entry(t - 18 * min, 'create', 'import')], 'all', [3]],
    [
      'an edit between them stops it',
      [entry(t, 'create', 'import'), entry(t - min, 'edit', 'import'), entry(t - 2 * min, 'create', 'import')],
      'all',
      [1, 1, 1],
    ],
    [
      'unless the kind filter leaves it out',
      [entry(t, 'create', 'import'), entry(t - min, 'edit', 'local'), entry(t - 2 * min, 'create', 'import')],
      'create',
      [2],
    ],
    ['local entries never fold', [entry(t, 'create'), entry(t - min, 'create')], 'all', [1, 1]],
  ] as const)('%s', (_, entries, kind, folded) => {
    expect(foldActivity(entries, kind).map((i) => i.folded)).toEqual(folded)
  })

  it.each([
    [{ kind: 'create', role: ROLE.resource, folded: 1 }, 'Добавлен файл'],
    [{ kind: 'create', role: ROLE.resource, folded: 5 }, 'Импортировано 5 файлов'],
    [{ kind: 'create', role: ROLE.document, folded: 21 }, 'Импортировано 21 элемент'],
    [{ kind: 'create', role: ROLE.document, folded: 5017 }, 'Импортировано 5\u202f017 элементов'],
    [{ kind: 'edit', role: ROLE.workspace, folded: 1 }, 'Изменён воркспейс'],
    [{ kind: 'move', role: ROLE.category, folded: 1 }, 'Перемещена категория'],
    [{ kind: 'delete', role: ROLE.resource, folded: 1 }, 'Удалён файл'],
    [{ kind: 'delete', role: 9, folded: 1 }, 'Удалена заметка'],
  ] as const)('%j reads %s', (item, text) => {
    expect(activityText(item as Parameters<typeof activityText>[0])).toBe(text)
  })

  it.each([
    [7, '7'],
    [1000, '1\u202f000'],
    [46308, '46\u202f308'],
    [1234567, '1\u202f234\u202f567'],
    [-2000, '−2\u202f000'],
    [12.5, '12,5'],
  ])('writes %d as %j', (n, text) => {
    expect(numberText(n)).toBe(text)
  })

  it('words the rest and the days', () => {
    expect(moreText(1)).toBe('')
    expect(moreText(3)).toBe('и ещё 2 элемента')
    expect(dayTitle(t, t)).toBe('Сегодня')
    expect(dayTitle(at(2026, 12, 15, 23, 59), at(2026, 12, 16, 0, 1))).toBe('Вчера')
    expect(dayTitle(at(2026, 12, 1), t)).toBe('1 декабря')
    expect(dayTitle(at(2025, 5, 9), t)).toBe('9 мая 2025')
    const groups = groupByDay([{ ts: t }, { ts: t - 1 }, { ts: t - 86_400_000 }], t)
    expect(groups.map((g) => [g.title, g.items.length])).toEqual([
      ['Сегодня', 2],
      ['Вчера', 1],
    ])
  })

  it('tells yesterday across a summer-time change', () => {
    process.env.TZ = 'Europe/Berlin'
    expect(dayTitle(at(2026, 3, 29, 0, 30), at(2026, 3, 30, 0, 10))).toBe('Вчера')
    expect(dayTitle(at(2026, 10, 24, 23, 0), at(2026, 10, 26, 0, 30))).toBe('24 октября')
  })
})
