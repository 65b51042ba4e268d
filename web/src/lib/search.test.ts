import { afterEach, describe, expect, it, vi } from 'vitest'
import { blankNode } from '../api/fake'
import { ROLE } from '../api/constants'
import { LatestSearch, ancestorPath, parseQuery, passesTagTest, searchResults, snippetPieces, snippetWorthShowing } from './search'

const node = (id: string, name: string, extra: Partial<Parameters<typeof blankNode>[0]> = {}) => blankNode({ id, name, role: ROLE.document, ...extra })

describe('parseQuery', () => {
  it.each([
    ['#wo', '', ['wo']],
    ['#w', '', ['w']],
    ['#', '#', []],
    ['  План   #Работа  Встреча ', 'план встреча', ['работа']],
    ['', '', []],
  ])('%j', (query, text, tagTerms) => {
    expect(parseQuery(query)).toEqual({ text, tagTerms })
  })
})

describe('the tag test', () => {
  const work = node('1', 'a', { tags: 'Work, home' })
  it.each([
    [['wo'], [], true],
    [['w'], [], true],
    [['or'], [], false],
    [['wo', 'ho'], [], true],
    [[], ['home'], true],
    [[], ['HOME'], true],
    [[], ['hom'], false],
    [['wo'], ['other'], false],
  ])('terms %j, filter %j', (terms, filter, passes) => {
    expect(passesTagTest(work, terms, filter)).toBe(passes)
  })
})

describe('searchResults', () => {
  const nodes = [
    node('ws', 'Работа', { role: ROLE.workspace }),
    node('a', 'План', { parent_id: 'ws', tags: 'work' }),
    node('b', 'Отпуск', { description: 'план на лето' }),
    node('f', 'план.pdf', { role: ROLE.resource }),
    node('d', 'План старый', { deleted: true }),
  ]
  it('takes the answer in its order, keeps existing live nodes and the snippets', () => {
    const answer = [
      { id: 'b', snippet: 's-b', score: 1 },
      { id: 'gone', snippet: 'x', score: 1 },
      { id: 'd', snippet: 'x', score: 1 },
      { id: 'a', snippet: 's-a', score: 2 },
    ]
    const got = searchResults(nodes, parseQuery('план'), [], answer)
    expect(got.map((r) => [r.node.id, r.snippet])).toEqual([
      ['b', 's-b'],
      ['a', 's-a'],
    ])
  })
  it('hides a hit without any of the filter tags', () => {
    const answer = [
      { id: 'b', snippet: '', score: 1 },
      { id: 'a', snippet: '', score: 1 },
    ]
    expect(searchResults(nodes, parseQuery('план'), ['work'], answer).map((r) => r.node.id)).toEqual(['a'])
  })
  it('without an answer filters names, descriptions and tags locally, never files', () => {
    expect(searchResults(nodes, parseQuery('план'), [], null).map((r) => r.node.id)).toEqual(['a', 'b'])
    expect(searchResults(nodes, parseQuery('#wo'), [], null).map((r) => r.node.id)).toEqual(['a'])
  })
  it.each([
    ['name', { name: 'Смета' }],
    ['description', { description: 'смета на лето' }],
    ['tags', { tags: 'смета' }],
  ])('without an answer finds a row by its %s in the list that came after a change', (_field, change) => {
    const rows = [node('a', 'План'), node('c', 'Черновик')]
    expect(searchResults(rows, parseQuery('смета'), [], null)).toEqual([])
    const changed = [rows[0], { ...rows[1], ...change }]
    expect(searchResults(changed, parseQuery('смета'), [], null).map((r) => r.node.id)).toEqual(['c'])
    expect(searchResults(rows, parseQuery('смета'), [], null)).toEqual([])
  })
  // Typing on narrows the last scan's matches: a row that matches only the longer text, or a
  // scan cut at the limit, must not be lost on the way.
  it.each([
    ['a text typed on', ['пл', 'пла', 'план'], 'план', [], ['a', 'b']],
    ['a text typed on, then a tag term', ['пла', 'пла #wo'], 'пла #wo', [], ['a']],
    ['a tag term dropped', ['пла #wo', 'пла'], 'пла', [], ['a', 'b']],
    ['a text that does not hold the last', ['отпуск', 'план'], 'план', [], ['a', 'b']],
  ])('without an answer, %s, finds what a fresh scan finds', (_case, typed, last, filter, ids) => {
    for (const text of typed.slice(0, -1)) searchResults(nodes, parseQuery(text), [], null)
    expect(searchResults(nodes, parseQuery(last), filter, null).map((r) => r.node.id)).toEqual(ids)
  })
  it('without an answer, narrows no scan that stopped at the limit', () => {
    const many = [...Array.from({ length: 100 }, (_, i) => node(`n${i}`, `заметка ${i}`)), node('late', 'заметка поздняя')]
    expect(searchResults(many, parseQuery('заметка'), [], null)).toHaveLength(100)
    expect(searchResults(many, parseQuery('заметка п'), [], null).map((r) => r.node.id)).toEqual(['late'])
  })
  it('without an answer, scans a changed list afresh', () => {
    const rows = [node('a', 'План'), node('c', 'Черновик')]
    expect(searchResults(rows, parseQuery('пла'), [], null).map((r) => r.node.id)).toEqual(['a'])
    const changed = [rows[0], { ...rows[1], name: 'План Б' }]
    expect(searchResults(changed, parseQuery('план'), [], null).map((r) => r.node.id)).toEqual(['a', 'c'])
  })
  it('lists at most a hundred', () => {
    const many = Array.from({ length: 150 }, (_, i) => node(`n${i}`, `заметка ${i}`))
    expect(searchResults(many, parseQuery('заметка'), [], null)).toHaveLength(100)
  })
})

describe('snippets', () => {
  it('cuts at the markers', () => {
    expect(snippetPieces('a \u0001кот\u0002 b')).toEqual([
      { text: 'a ', mark: false },
      { text: 'кот', mark: true },
      { text: ' b', mark: false },
    ])
  })
  it('is hidden when it only repeats the name', () => {
    expect(snippetWorthShowing('\u0001План\u0002  на  лето', 'План на лето')).toBe(false)
    expect(snippetWorthShowing('и \u0001план\u0002', 'План')).toBe(true)
    expect(snippetWorthShowing('', 'План')).toBe(false)
  })
  it('joins the ancestors and survives a cycle', () => {
    const nodes = [node('a', 'A', { parent_id: 'b' }), node('b', 'B', { parent_id: 'a' }), node('c', 'C', { parent_id: 'a' })]
    expect(ancestorPath(new Map(nodes.map((n) => [n.id, n])), nodes[2])).toBe('B / A')
  })
})

describe('LatestSearch', () => {
  afterEach(() => vi.useRealTimers())
  it('asks after the pause and hands over only the latest answer', async () => {
    vi.useFakeTimers()
    const answers: Array<string | null> = []
    const resolvers: Array<(v: string) => void> = []
    const search = new LatestSearch<string>(
      () => new Promise((resolve) => resolvers.push(resolve)),
      (r) => answers.push(r),
    )
    search.request('a')
    await vi.advanceTimersByTimeAsync(119)
    expect(resolvers).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    search.request('ab')
    await vi.advanceTimersByTimeAsync(120)
    resolvers[1]('new')
    resolvers[0]('stale')
    await vi.advanceTimersByTimeAsync(0)
    expect(answers).toEqual(['new'])
  })
  it('gives none for a failure or an empty text', async () => {
    vi.useFakeTimers()
    const answers: Array<string | null> = []
    const search = new LatestSearch<string>(
      () => Promise.reject('down'),
      (r) => answers.push(r),
    )
    search.request('a')
    await vi.advanceTimersByTimeAsync(200)
    search.request('')
    expect(answers).toEqual([null, null])
  })
})
