import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake/nodes'
import { ROLE } from '../api/constants'
import {
  firstSorted,
  favoriteNodes,
  favoritesFromNodes,
  nearestWidth,
  normalizeFavorites,
  normalizeNoteWidths,
  normalizeRecents,
  noteWidthOf,
  pushRecent,
  recentNotes,
  remapIdList,
  remapRecents,
  renameWidthKey,
  setNoteWidth,
  withFavMark,
  type NoteWidth,
} from './lists'

const ids = (n: number, prefix = 'n') => Array.from({ length: n }, (_, i) => `${prefix}${i}`)

describe('favourites', () => {
  it('reads the older lists: texts once, the first 50, empty lists dropped', () => {
    expect(normalizeFavorites({ a: ids(60), b: [], c: ['x', '', 3, 'x', 'y'], d: 'no' })).toEqual({ a: ids(50), c: ['x', 'y'] })
    expect(normalizeFavorites([1])).toEqual({})
  })

  it('keeps the 50 newest marks, oldest first', () => {
    const nodes = ids(55).map((id, i) => blankNode({ id, name: id, role: ROLE.document, metadata: { fav: 1000 - i } }))
    nodes.push(blankNode({ id: 'plain', name: '', role: ROLE.document, metadata: { fav: '5' } }))
    const favs = favoritesFromNodes(nodes)
    expect(favs).toHaveLength(50)
    expect(favs[0]).toBe('n49')
    expect(favs.at(-1)).toBe('n0')
  })

  it('sets and removes a mark on a copy, and leaves files out of the list', () => {
    const meta = { kanban: 1 }
    expect(withFavMark(meta, 5)).toEqual({ kanban: 1, fav: 5 })
    expect(withFavMark({ fav: 5, a: 1 }, null)).toEqual({ a: 1 })
    expect(withFavMark('text', 7)).toEqual({ fav: 7 })
    expect(meta).toEqual({ kanban: 1 })
    const nodes = [blankNode({ id: 'f', name: '', role: ROLE.resource }), blankNode({ id: 'n', name: '', role: ROLE.document })]
    expect(favoriteNodes(['gone', 'f', 'n'], nodes).map((n) => n.id)).toEqual(['n'])
  })

  it('merges ids that a remap makes equal', () => {
    expect(
      remapIdList(
        ['a', 'b', 'c'],
        [
          ['a', 'c'],
          ['x', 'x'],
        ],
      ),
    ).toEqual(['c', 'b'])
  })
})

describe('recent notes', () => {
  it('keeps the first entry of an id and only entries with a number time', () => {
    expect(
      normalizeRecents({
        p: [{ id: 'a', at: 3 }, { id: 'a', at: 9 }, { id: 'b' }, { id: 'c', at: '4' }, { id: '', at: 1 }, { id: 'd', at: 2, extra: 1 }],
        q: [{ id: 'x' }],
      }),
    ).toEqual({
      p: [
        { id: 'a', at: 3 },
        { id: 'd', at: 2 },
      ],
    })
  })

  it('moves a reopened note to the front and holds at most 20', () => {
    let list = ids(20).map((id, i) => ({ id, at: i }))
    list = pushRecent(list, 'n5', 100)
    expect(list[0]).toEqual({ id: 'n5', at: 100 })
    expect(list).toHaveLength(20)
    list = pushRecent(list, 'new', 101)
    expect(list).toHaveLength(20)
    expect(list.some((e) => e.id === 'n19')).toBe(false)
  })

  it('shows at most the limit, skipping gone nodes and non-notes without counting them', () => {
    const nodes = [
      blankNode({ id: 'a', name: '', role: ROLE.document }),
      blankNode({ id: 'k', name: '', role: ROLE.category }),
      blankNode({ id: 'b', name: '', role: ROLE.document }),
      blankNode({ id: 'c', name: '', role: ROLE.document }),
    ]
    const list = ['gone', 'k', 'a', 'b', 'c'].map((id, at) => ({ id, at }))
    expect(recentNotes(list, nodes, 2).map((r) => r.node.id)).toEqual(['a', 'b'])
  })

  it('remaps ids, dropping an entry whose new id was already seen', () => {
    const list = [
      { id: 'server', at: 9 },
      { id: 'local', at: 5 },
      { id: 'other', at: 1 },
    ]
    expect(remapRecents(list, [['local', 'server']])).toEqual([
      { id: 'server', at: 9 },
      { id: 'other', at: 1 },
    ])
  })
})

describe('the first rows by an order', () => {
  it('gives what a stable sort of the kept rows gives, ties in the list order', () => {
    const rows = [5, 3, 9, 3, 7, 1, 9, 4, 3, 8, 2, 9].map((key, at) => ({ key, at }))
    const keep = (r: { key: number }) => r.key !== 7
    const compare = (a: { key: number }, b: { key: number }) => b.key - a.key
    for (const count of [0, 1, 3, 4, 6, 20]) expect(firstSorted(rows, count, keep, compare)).toEqual(rows.filter(keep).sort(compare).slice(0, count))
  })
})

describe('note widths', () => {
  it.each([
    [50, 'narrow'],
    [61, 'normal'],
    [68, 'normal'],
    [80, 'normal'],
    [81, 'wide'],
    [101, 'wide'],
    [102, 'full'],
    [110, 'full'],
  ])('measure %d is nearest to %s', (measure, width) => {
    expect(nearestWidth(measure)).toBe(width)
  })

  it('stores only widths other than the default, and a default follows the measure', () => {
    let map = setNoteWidth({}, 'a', 'normal', 68)
    expect(map).toEqual({})
    expect(noteWidthOf(map, 'a', 92)).toBe('wide')
    map = setNoteWidth(map, 'a', 'full', 68)
    expect(map).toEqual({ a: 'full' })
    expect(setNoteWidth(map, 'a', 'normal', 68)).toEqual({})
  })

  it('drops the oldest entry beyond 500, and a changed entry counts as the newest', () => {
    let map: Record<string, NoteWidth> = Object.fromEntries(ids(500, 'w').map((id) => [id, 'wide']))
    map = setNoteWidth(map, 'w0', 'full', 68)
    map = setNoteWidth(map, 'new', 'narrow', 68)
    const keys = Object.keys(map)
    expect(keys).toHaveLength(500)
    expect(keys[0]).toBe('w2')
    expect(keys.slice(-2)).toEqual(['w0', 'new'])
  })

  it('reads only known widths and renames a key in place, merging a duplicate', () => {
    expect(normalizeNoteWidths({ a: 'wide', b: 'huge', c: 3 })).toEqual({ a: 'wide' })
    const renamed = renameWidthKey({ x: 'wide', old: 'full', y: 'narrow' }, 'old', 'new')
    expect(Object.entries(renamed)).toEqual([
      ['x', 'wide'],
      ['new', 'full'],
      ['y', 'narrow'],
    ])
    expect(renameWidthKey({ old: 'full', new: 'wide' }, 'old', 'new')).toEqual({ new: 'full' })
  })
})
