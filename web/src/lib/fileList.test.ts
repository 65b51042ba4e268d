import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake/nodes'
import type { LocalNode } from '../api/types'
import {
  addedText,
  chooseSort,
  fileFacts,
  groupFacts,
  kindTotals,
  matchesName,
  passesChip,
  rangeIds,
  renamePatch,
  searchKey,
  segmentWidth,
  snippetParts,
  sortFacts,
  utf8Cut,
} from './fileList'

let seq = 0
function node(fields: Partial<LocalNode> & { mime?: string } = {}): LocalNode {
  const { mime, ...rest } = fields
  seq++
  return blankNode({ id: `f${seq}`, name: `file${seq}`, role: 4, metadata: mime ? { filetype: mime } : {}, created_timestamp: seq * 1000, ...rest })
}

const day = (y: number, m: number, d = 10) => new Date(y, m - 1, d, 12).getTime()

describe('sorting', () => {
  const noteA = node({ role: 3, name: 'альфа' })
  const noteB = node({ role: 3, name: 'Бета' })
  const nodes = new Map([noteA, noteB].map((n) => [n.id, n]))
  const files = [
    node({ name: 'file10.txt', size: 30, created_timestamp: day(2026, 3) }),
    node({ name: 'file9.txt', size: 2000, created_timestamp: day(2026, 1) }),
    node({ name: 'Файл', content: 'Файл с длинным именем.pdf', size: 30, created_timestamp: day(2025, 12) }),
    node({ name: 'file9.TXT', size: 5, created_timestamp: day(2026, 2) }),
  ]
  const usage = { [files[0].id]: [noteB.id], [files[1].id]: [noteA.id, noteB.id], [files[2].id]: [] }
  const facts = fileFacts(files, usage, nodes)
  const titles = (list: ReturnType<typeof sortFacts>) => list.map((f) => f.title)

  it.each([
    ['date', 'desc', ['file10.txt', 'file9.TXT', 'file9.txt', 'Файл с длинным именем.pdf']],
    // Numeric, case-blind, Cyrillic before Latin; equal names go to the newer file.
    ['name', 'asc', ['Файл с длинным именем.pdf', 'file9.TXT', 'file9.txt', 'file10.txt']],
    ['size', 'desc', ['file9.txt', 'Файл с длинным именем.pdf', 'file10.txt', 'file9.TXT']], // equal sizes by title
    ['kind', 'asc', ['Файл с длинным именем.pdf', 'file9.TXT', 'file9.txt', 'file10.txt']],
    ['links', 'desc', ['file9.txt', 'file10.txt', 'Файл с длинным именем.pdf', 'file9.TXT']],
    ['note', 'asc', ['Файл с длинным именем.pdf', 'file9.TXT', 'file9.txt', 'file10.txt']], // none, альфа, Бета
    ['note', 'desc', ['file10.txt', 'file9.txt', 'Файл с длинным именем.pdf', 'file9.TXT']], // ties stay ascending
  ] as const)('%s %s', (key, dir, expected) => {
    expect(titles(sortFacts(facts, key, dir))).toEqual(expected)
  })

  it.each([
    ['date', 'desc', 'date', 'asc'],
    ['date', 'desc', 'name', 'asc'],
    ['name', 'asc', 'size', 'desc'],
    ['name', 'asc', 'links', 'desc'],
    ['size', 'desc', 'kind', 'asc'],
    ['kind', 'asc', 'note', 'asc'],
    ['note', 'asc', 'note', 'desc'],
  ] as const)('from %s %s, choosing %s gives %s', (key, dir, chosen, result) => {
    expect(chooseSort(key, dir, chosen)).toEqual({ key: chosen, dir: result })
  })

  it('groups by month newest first, without the year for the current one', () => {
    const now = new Date(2026, 5, 1)
    const groups = groupFacts(sortFacts(facts, 'name', 'asc'), 'month', now)
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ['Март', 1],
      ['Февраль', 1],
      ['Январь', 1],
      ['Декабрь 2025', 1],
    ])
  })

  it('groups by kind, the largest first, and by note in the order of the first files', () => {
    const sorted = sortFacts(facts, 'date', 'desc')
    const byKind = groupFacts(sorted, 'kind')
    expect(byKind.map((g) => [g.label, g.size, g.kind])).toEqual([
      ['Текст', 2035, 'text'],
      ['PDF', 30, 'pdf'],
    ])
    expect(groupFacts(sorted, 'note').map((g) => [g.label, g.items.map((f) => f.title)])).toEqual([
      ['Бета', ['file10.txt']],
      ['Без заметки', ['file9.TXT', 'Файл с длинным именем.pdf']],
      ['альфа', ['file9.txt']],
    ])
    expect(groupFacts(sorted, 'none')).toEqual([{ key: '', label: '', items: sorted, size: 2065, kind: null }])
  })
})

describe('filters and the bar', () => {
  it.each([
    ['images', { mime: 'IMAGE/PNG' }, true],
    ['images', { mime: 'image/heic' }, false],
    ['large', { size: 5_242_880 }, true],
    ['large', { size: 5_242_879 }, false],
    ['unsent', { base_ts: null }, true],
    ['unsent', { base_ts: 5 }, false],
    ['vague', { name: 'IMG', content: 'IMG_2041.JPG' }, true],
    ['vague', { name: 'Отчёт за май.pdf' }, false],
    ['unused', {}, true],
  ] as const)('%s: %o → %s', (chip, fields, passes) => {
    const [facts] = fileFacts([node(fields)], {}, new Map())
    expect(passesChip(facts, chip)).toBe(passes)
  })

  it('a used file passes "unused" only when the usage map lacks it, even with no notes left', () => {
    const file = node()
    const [facts] = fileFacts([file], { [file.id]: ['gone'] }, new Map())
    expect([facts.used, facts.notes, passesChip(facts, 'unused')]).toEqual([true, [], false])
  })

  it('matches names over the stored name, the title and the full name', () => {
    const [facts] = fileFacts([node({ name: 'Годовой', content: 'Годовой отчёт.PDF' })], {}, new Map())
    expect([' ОТЧЁТ.pdf ', 'годовой', 'x'].map((q) => matchesName(facts, searchKey(q)))).toEqual([true, true, false])
  })

  it('orders kinds by size, then count, and keeps thin segments visible', () => {
    const facts = fileFacts(
      [node({ name: 'a.png', size: 10 }), node({ name: 'b.pdf', size: 10 }), node({ name: 'c.pdf' }), node({ name: 'd.zip', size: 99 })],
      {},
      new Map(),
    )
    expect(kindTotals(facts)).toEqual([
      { kind: 'archive', size: 99, count: 1 },
      { kind: 'pdf', size: 10, count: 2 },
      { kind: 'image', size: 10, count: 1 },
    ])
    expect([segmentWidth(1), segmentWidth(1024 ** 3 / 2)]).toEqual([0.6, 50])
  })
})

describe('selection ranges', () => {
  const shown = ['a', 'b', 'c', 'd']
  it.each([
    ['b', 'd', ['b', 'c', 'd']],
    ['d', 'a', ['a', 'b', 'c', 'd']],
    ['c', 'c', ['c']],
    [null, 'c', ['c']],
    ['gone', 'b', ['b']],
    ['a', 'gone', ['gone']],
  ])('anchor %s, click %s', (anchor, clicked, ids) => {
    expect(rangeIds(shown, anchor, clicked)).toEqual(ids)
  })
})

describe('renaming', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['абв', 5, 'аб'], // two bytes a letter: no half letter
    ['a😀b', 4, 'a'], // a four-byte character does not fit after "a" in 4
    ['a😀b', 5, 'a😀'],
    ['é', 1, ''],
  ])('utf8Cut(%s, %i)', (text, bytes, cut) => {
    expect(utf8Cut(text, bytes)).toBe(cut)
  })

  it.each([
    ['  Новое имя.pdf  ', 'old.pdf', { name: 'Новое имя.pdf', content: 'Новое имя.pdf' }],
    ['   ', 'old.pdf', null],
    [' old.pdf', 'old.pdf', null],
    ['e\u0301.txt', 'x', { name: 'é.txt', content: 'é.txt' }], // NFC
    ['e\u0301.txt', 'é.txt', null],
  ])('%j over %j', (draft, title, patch) => {
    expect(renamePatch(draft, title)).toEqual(patch)
  })

  it('keeps the whole name in content and cuts the stored one to 50 bytes', () => {
    const long = 'Я'.repeat(130)
    const patch = renamePatch(long, 'x')!
    expect([patch.content.length, patch.name, new TextEncoder().encode(patch.name).length]).toEqual([120, 'Я'.repeat(25), 50])
    expect(renamePatch('😀'.repeat(121), 'x')!.content).toBe('😀'.repeat(120))
  })
})

describe('texts', () => {
  it('dates carry the year only outside the current one', () => {
    const now = new Date(2026, 5, 1)
    expect([addedText(day(2026, 5, 3), now), addedText(day(2025, 5, 3), now)]).toEqual(['3 мая', '3 мая 2025 г.'])
  })

  it('splits snippets at the highlight markers', () => {
    expect(snippetParts('до \u0001слово\u0002 после \u0001x')).toEqual([
      { text: 'до ', mark: false },
      { text: 'слово', mark: true },
      { text: ' после ', mark: false },
      { text: 'x', mark: true },
    ])
  })
})
