import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake'
import { ROLE } from '../api/constants'
import { codeFenceRanges, compileMatcher, documentsUnder, findMatches, replaceMatches, workspaceOf, type MatchOptions } from './matcher'

const opts = (o: Partial<MatchOptions> = {}): MatchOptions => ({ caseSensitive: false, word: false, regex: false, skipCode: false, ...o })
const find = (text: string, query: string, o: Partial<MatchOptions> = {}) =>
  findMatches(text, compileMatcher(query, opts(o)).pattern, o.skipCode ?? false).map((m) => m.match)

describe('compileMatcher', () => {
  it('gives nothing for an empty query', () => {
    expect(compileMatcher('', opts())).toEqual({ pattern: null, error: null })
  })
  it('escapes the query unless regex is on', () => {
    expect(find('a.b axb (x)', 'a.b')).toEqual(['a.b'])
    expect(find('a.b axb', 'a.b', { regex: true })).toEqual(['a.b', 'axb'])
    expect(find('1-2 [x] {y} a/b', '1-2')).toEqual(['1-2'])
    expect(find('[x] {y} a/b $^', '[x]')).toEqual(['[x]'])
  })
  it('reports a broken pattern without the engine prefix', () => {
    const got = compileMatcher('(a', opts({ regex: true }))
    expect(got.pattern).toBeNull()
    expect(got.error).toBeTruthy()
    expect(got.error).not.toMatch(/^Invalid regular expression: /)
  })
  it.each([
    ['котлета', []],
    ['кот,', ['кот']],
    ['(кот)', ['кот']],
    ['Кот и кот_ик и 2кот', ['Кот']],
    ['ἄκοτ kотx', []],
  ])('word mode: "кот" in %j', (text, expected) => {
    expect(find(text, 'кот', { word: true })).toEqual(expected)
  })
  it.each([
    ['\\bлоцман\\b', 'Лоцман, лоцманы и лоцман.', ['Лоцман', 'лоцман']],
    ['\\w+', 'Териберка — бухта_1 ёлка', ['Териберка', 'бухта_1', 'ёлка']],
    ['\\W+', 'да, нет', [', ']],
    ['\\Bман\\b', 'лоцман ман', ['ман']],
    ['[\\w-]+', 'северо-запад', ['северо-запад']],
    ['[^\\w ]', 'море, бухта', [',']],
    ['\\\\b', 'a\\b бухта', ['\\b']],
    ['[\\b]', 'a\bb', ['\b']],
  ])('regex %s sees the letters of every script in %j', (query, text, expected) => {
    expect(find(text, query, { regex: true })).toEqual(expected)
  })
  it('respects case only when asked', () => {
    expect(find('Кот кот', 'кот', { caseSensitive: true })).toEqual(['кот'])
    expect(find('Кот кот', 'кот')).toEqual(['Кот', 'кот'])
  })
})

describe('findMatches', () => {
  it('skips empty matches', () => {
    expect(find('axxbx', 'x*', { regex: true })).toEqual(['xx', 'x'])
    expect(find('😀x', 'x*', { regex: true })).toEqual(['x'])
  })
  it('counts lines, cuts the context at 48 characters of the line', () => {
    const long = 'a'.repeat(60)
    const [m] = findMatches(`first\n${long}кот${long}\nlast`, compileMatcher('кот', opts()).pattern)
    expect(m.line).toBe(2)
    expect(m.before).toBe('…' + 'a'.repeat(48))
    expect(m.after).toBe('a'.repeat(48) + '…')
    const [short] = findMatches('x кот y\nz', compileMatcher('кот', opts()).pattern)
    expect([short.before, short.after, short.start, short.end]).toEqual(['x ', ' y', 2, 5])
  })
  it('stops at the limit and leaves the pattern at the start', () => {
    const pattern = compileMatcher('a', opts()).pattern!
    expect(findMatches('aaaa', pattern, false, 3)).toHaveLength(3)
    expect(pattern.lastIndex).toBe(0)
    expect(findMatches('aaaa', pattern)).toHaveLength(4)
  })
  it('keeps absent groups as empty texts', () => {
    const [m] = findMatches('ab', compileMatcher('(a)(x)?', opts({ regex: true })).pattern)
    expect(m.groups).toEqual(['a', ''])
  })
  it('with skipCode leaves fenced code alone, also an unclosed fence', () => {
    const text = 'кот\n```\nкот\n```\nкот\n~~~~\nкот\n~~~\nкот'
    expect(findMatches(text, compileMatcher('кот', opts()).pattern, true).map((m) => m.line)).toEqual([1, 5])
    expect(findMatches(text, compileMatcher('кот', opts()).pattern, false)).toHaveLength(5)
  })
})

describe('codeFenceRanges', () => {
  it.each([
    ['a\n```js\nx\n```\nb', [[2, 13]]],
    ['```\nx\n~~~\ny', [[0, 11]]],
    ['````\nx\n```\n````', [[0, 15]]],
    ['    ```\nx', []],
    ['   ~~~\nx\n~~~', [[0, 12]]],
  ])('%j', (text, ranges) => {
    expect(codeFenceRanges(text)).toEqual(ranges)
  })
})

describe('replaceMatches', () => {
  const run = (text: string, query: string, replacement: string, regex: boolean) => {
    const matches = findMatches(text, compileMatcher(query, opts({ regex })).pattern)
    return replaceMatches(text, matches, replacement, regex)
  }
  it.each([
    ['a12', '(\\d+)', '[$1]', true, 'a[12]'],
    ['a12', '12', '[$1]', false, 'a[$1]'],
    ['a12', '(\\d)(\\d)', '$2$1 $$ $& $3', true, 'a21 $ 12 '],
    ['a12 b3', '\\d+', '<$&>', true, 'a<12> b<3>'],
  ])('%j /%s/ → %j', (text, query, replacement, regex, expected) => {
    expect(run(text, query, replacement, regex)).toBe(expected)
  })
  it('replaces only what the filter lets through', () => {
    const text = 'кот кот кот'
    const matches = findMatches(text, compileMatcher('кот', opts()).pattern)
    expect(replaceMatches(text, matches, 'пёс', false, (m) => m.start !== 4)).toBe('пёс кот пёс')
  })
})

describe('the scope helpers', () => {
  const n = (id: string, role: number, parent: string | null, extra = {}) => blankNode({ id, name: id, role: role as 0, parent_id: parent, ...extra })
  const nodes = [
    n('ws', ROLE.workspace, null),
    n('cat', ROLE.category, 'ws'),
    n('d1', ROLE.document, 'cat'),
    n('d2', ROLE.document, 'ws'),
    n('gone', ROLE.document, 'cat', { deleted: true }),
    n('f', ROLE.resource, 'd2'),
    n('inner', ROLE.workspace, 'ws'),
    n('d3', ROLE.document, 'inner'),
    n('x', ROLE.category, 'y'),
    n('y', ROLE.category, 'x'),
    n('dx', ROLE.document, 'x'),
  ]
  it('documentsUnder collects each note once, roots included', () => {
    expect(
      documentsUnder(nodes, ['cat', 'ws'])
        .map((d) => d.id)
        .sort(),
    ).toEqual(['d1', 'd2', 'd3'])
    expect(documentsUnder(nodes, ['d1']).map((d) => d.id)).toEqual(['d1'])
    expect(documentsUnder(nodes, ['gone'])).toEqual([])
    expect(documentsUnder(nodes, ['x']).map((d) => d.id)).toEqual(['dx'])
  })
  it('workspaceOf answers the outermost workspace and stops on a cycle', () => {
    expect(workspaceOf(nodes, 'd3')?.id).toBe('ws')
    expect(workspaceOf(nodes, 'ws')?.id).toBe('ws')
    expect(workspaceOf(nodes, 'dx')).toBeNull()
    expect(workspaceOf(nodes, 'missing')).toBeNull()
  })
})
