import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake/nodes'
import { ROLE } from '../api/constants'
import type { LocalNode, NodeRole } from '../api/types'
import {
  addTag,
  byId,
  canPlace,
  cleanTag,
  colorIndex,
  colorValue,
  countInside,
  countTags,
  hasPlace,
  isInside,
  nodeColor,
  parseTags,
  placesFor,
  placesForMany,
  rangeBetween,
  sortSiblings,
  swapInOrder,
  tagColorIndex,
  toggleTargets,
  topLevelOnly,
  uniqueNames,
  withoutTag,
  withTag,
} from './rules'

const node = (id: string, role: NodeRole, parent: string | null = null, more: Partial<LocalNode> = {}) =>
  blankNode({ id, name: id, role, parent_id: parent, ...more })

// team T
//   workspace W ─ category C ─ category C2 ─ note N2
//               └ note N
// workspace W2 (top level), note Top (top level), file F under C
const tree = [
  node('T', ROLE.team),
  node('W', ROLE.workspace, 'T'),
  node('C', ROLE.category, 'W'),
  node('C2', ROLE.category, 'C'),
  node('N2', ROLE.document, 'C2'),
  node('N', ROLE.document, 'W'),
  node('W2', ROLE.workspace),
  node('Top', ROLE.document),
  node('F', ROLE.resource, 'C'),
]
const get = (id: string) => tree.find((n) => n.id === id)!

describe('moves', () => {
  it.each([
    ['N', null, true],
    ['N', 'C', true],
    ['N', 'W', false], // its own parent
    ['N', 'T', false],
    ['N', 'N2', false],
    ['C', 'N', false], // a note holds nothing
    ['C', 'T', false],
    ['C', 'C2', false], // its own descendant
    ['C', 'C', false],
    ['C2', 'W2', true],
    ['W2', 'T', true],
    ['W', 'W2', false], // a workspace only under a team
    ['T', null, false],
    ['F', 'W', false],
  ])('%s under %s: %s', (id, target, allowed) => {
    expect(canPlace(tree, get(id), target ? get(target) : null)).toBe(allowed)
  })

  it('refuses a deleted target', () => {
    const nodes = [...tree, node('Gone', ROLE.category, null, { deleted: true })]
    expect(canPlace(nodes, get('N'), nodes.at(-1)!)).toBe(false)
  })

  it('walks up safely through a cycle', () => {
    const cycle = [node('a', ROLE.category, 'b'), node('b', ROLE.category, 'a')]
    expect(isInside(cycle, 'a', 'b')).toBe(true)
    expect(isInside(cycle, 'a', 'x')).toBe(false)
    expect(isInside(cycle, 'a', 'a')).toBe(true)
  })

  it('offers the top level only to a node that has a parent, and never the node or its subtree', () => {
    const forNote = placesFor(tree, get('N'))
    expect(forNote.map((p) => p.node?.id ?? null)).toEqual([null, 'C', 'C2', 'W2'])
    expect(forNote.find((p) => p.node?.id === 'C2')).toMatchObject({ depth: 3, path: 'T / W / C' })
    expect(placesFor(tree, get('Top'))[0].node?.id).toBe('W')
    const forCategory = placesFor(tree, get('C')).map((p) => p.node?.id ?? null)
    expect(forCategory).toEqual([null, 'W2'])
  })

  // Shared by another user: S for reading (with its note SN), E for editing.
  it('never moves a node shared for reading, nor anything into one', () => {
    const shared = [
      ...tree,
      node('S', ROLE.workspace, null, { user_id: 'u-olga', shared_level: 1 }),
      node('SN', ROLE.document, 'S', { user_id: 'u-olga', shared_level: 1 }),
      node('E', ROLE.workspace, null, { user_id: 'u-olga', shared_level: 2 }),
    ]
    const at = (id: string) => shared.find((n) => n.id === id)!
    expect(canPlace(shared, at('SN'), null)).toBe(false)
    expect(canPlace(shared, at('SN'), at('E'))).toBe(false)
    expect(canPlace(shared, at('N'), at('S'))).toBe(false)
    expect(canPlace(shared, at('N'), at('E'))).toBe(true)
    expect(placesFor(shared, at('SN'))).toEqual([])
    expect(placesFor(shared, at('Top')).map((p) => p.node?.id)).not.toContain('S')
    expect(placesForMany(shared, [at('SN'), at('Top')]).map((p) => p.node?.id ?? null)).toEqual(['W', 'C', 'C2', 'W2', 'E'])
  })

  it.each<[string, LocalNode[], string[]]>([
    ['the tree', tree, ['T', 'F']],
    [
      'shared, deleted and unlisted parents',
      [
        ...tree,
        node('S', ROLE.workspace, null, { user_id: 'u-olga', shared_level: 1 }),
        node('SN', ROLE.document, 'S', { user_id: 'u-olga', shared_level: 1 }),
        node('Gone', ROLE.category, 'W2', { deleted: true }),
        node('Under', ROLE.category, 'Gone'),
        node('Lost', ROLE.document, 'nowhere'),
      ],
      ['T', 'F', 'S', 'SN'],
    ],
    // At the top level already, its only possible target its own child.
    ['nowhere to go', [node('Cx', ROLE.category), node('Cy', ROLE.category, 'Cx')], ['Cx']],
    // Its only targets in a cycle the places' walk never reaches from the top level.
    ['a cycle', [node('p', ROLE.category, 'q'), node('q', ROLE.category, 'p'), node('D', ROLE.document)], ['D']],
  ])('knows whether any place exists as the list of places does: %s', (_, rows, without) => {
    const rowsOf = (role: NodeRole) => rows.filter((n) => n.role === role)
    const has = rows.map((n) => [n.id, hasPlace(byId(rows), n, rowsOf)])
    expect(has).toEqual(rows.map((n) => [n.id, placesFor(rows, n).length > 0]))
    expect(has.filter(([, yes]) => !yes).map(([id]) => id)).toEqual(without)
  })

  it('offers several nodes every place that takes at least one of them', () => {
    const places = placesForMany(tree, [get('C2'), get('Top')]).map((p) => p.node?.id ?? null)
    expect(places).toEqual([null, 'W', 'C', 'W2'])
    expect(placesForMany(tree, [get('Top'), get('W2')]).map((p) => p.node?.id ?? null)).toEqual(['T', 'W', 'C', 'C2'])
  })
})

describe('sibling order', () => {
  const list = [
    node('n10', ROLE.document, null, { name: 'Заметка 10', order: 0, updated_timestamp: 5, created_timestamp: 1 }),
    node('n2', ROLE.document, null, { name: 'Заметка 2', order: 0, updated_timestamp: 1, created_timestamp: 9 }),
    node('yo', ROLE.document, null, { name: 'ёж', order: 0, updated_timestamp: 3, created_timestamp: 3 }),
    node('pin2', ROLE.document, null, { name: 'я', order: -1 }),
    node('pin1', ROLE.document, null, { name: 'яя', order: -2 }),
    node('cat', ROLE.category, null, { name: 'Я', order: 5 }),
    node('first', ROLE.document, null, { name: 'zzz', order: -0 }),
  ]
  it.each([
    // ё compares as е, before з; numbers by value; Cyrillic before Latin
    ['manual', ['cat', 'pin1', 'pin2', 'yo', 'n2', 'n10', 'first']],
    ['name', ['cat', 'pin1', 'pin2', 'yo', 'n2', 'n10', 'first']],
    ['updated', ['cat', 'pin1', 'pin2', 'n10', 'yo', 'n2', 'first']],
    ['created', ['cat', 'pin1', 'pin2', 'n2', 'yo', 'n10', 'first']],
  ] as const)('%s', (sort, ids) => {
    expect(sortSiblings(list, sort).map((n) => n.id)).toEqual(ids)
  })

  it('ties on the name are broken by id', () => {
    const same = [node('b', ROLE.document, null, { name: 'Ёж' }), node('a', ROLE.document, null, { name: 'еж' })]
    expect(sortSiblings(same, 'name').map((n) => n.id)).toEqual(['a', 'b'])
  })

  it('swaps a node with its unpinned neighbour of the same role', () => {
    const siblings = [
      node('a', ROLE.document, null, { order: 0 }),
      node('b', ROLE.document, null, { order: 1 }),
      node('c', ROLE.document, null, { order: 2 }),
      node('p', ROLE.document, null, { order: -1 }),
      node('k', ROLE.category, null, { order: 0 }),
    ]
    expect(swapInOrder(siblings, 'b', -1)).toEqual(['b', 'a', 'c'])
    expect(swapInOrder(siblings, 'a', 2)).toEqual(['c', 'b', 'a'])
    expect(swapInOrder(siblings, 'a', -1)).toBeNull()
    expect(swapInOrder(siblings, 'p', 1)).toBeNull()
    expect(swapInOrder(siblings, 'missing', 1)).toBeNull()
  })
})

describe('tags', () => {
  it('keeps the first form of a tag', () => {
    expect(parseTags(' Work, home,,work , HOME ,x')).toEqual(['Work', 'home', 'x'])
    expect(parseTags(null)).toEqual([])
  })

  it.each([
    ['  ##a,b   c ', 'a b c'],
    ['#', ''],
    ['x'.repeat(40), 'x'.repeat(32)],
    [`${'y'.repeat(31)} z`, 'y'.repeat(31)],
  ])('cleans %j to %j', (text, clean) => {
    expect(cleanTag(text)).toBe(clean)
  })

  it('refuses empty, duplicate and too long lists', () => {
    expect(addTag(['work'], ' # ')).toEqual({ ok: false, reason: 'empty' })
    expect(addTag(['work'], 'Work')).toEqual({ ok: false, reason: 'duplicate' })
    const full = ['a'.repeat(32), 'b'.repeat(32), 'c'.repeat(32), 'd'.repeat(32), 'e'.repeat(32), 'f'.repeat(32)] // 197 with commas
    expect(addTag(full, 'gg')).toMatchObject({ ok: true, tags: [...full, 'gg'] }) // 200
    expect(addTag(full, 'ggg')).toEqual({ ok: false, reason: 'too-long' }) // 201
    expect(withTag(['a'], 'a')).toBeNull()
    expect(withoutTag(['A', 'b'], 'a')).toBeNull()
    expect(withoutTag(['A', 'b'], 'A')).toEqual(['b'])
  })

  it('hashes a tag as a signed 32-bit value', () => {
    const reference = (tag: string) => {
      let h = 0n
      for (const ch of tag.trim().toLowerCase()) h = BigInt.asIntN(32, h * 31n + BigInt(ch.charCodeAt(0)))
      return Number((h < 0n ? -h : h) % 6n)
    }
    expect(tagColorIndex(' Work ')).toBe(1) // 3655441 % 6
    expect(tagColorIndex('ab')).toBe(3) // 3105 % 6
    for (const tag of ['очень длинный тег про всё', 'Проект-2026/весна', '😀 emoji tag', 'zzzzzzzzzzzzzzzz']) {
      expect(tagColorIndex(tag)).toBe(reference(tag))
    }
  })

  it('counts each exact text once per node', () => {
    const nodes = [
      node('1', ROLE.document, null, { tags: 'Work,б' }),
      node('2', ROLE.document, null, { tags: 'work,б,Б' }),
      node('3', ROLE.document, null, { tags: 'а' }),
    ]
    expect(countTags(nodes)).toEqual([
      { tag: 'б', count: 2 },
      { tag: 'а', count: 1 },
      { tag: 'Work', count: 1 },
      { tag: 'work', count: 1 },
    ])
  })
})

describe('selection', () => {
  it('reduces a selection to its pickable roots', () => {
    expect(topLevelOnly(tree, ['N2', 'C', 'T', 'F', 'Top', 'missing'])).toEqual(['C', 'Top'])
    expect(countInside(tree, ['C'])).toBe(2) // C2 and N2, not the file
  })

  it.each([
    [['a', 'b', 'c', 'd'], 'd', 'b', ['b', 'c', 'd']],
    [['a', 'b', 'c', 'd'], 'a', 'c', ['a', 'b', 'c']],
    [['a', 'b'], 'x', 'b', ['b']],
    [['a', 'b'], null, 'b', ['b']],
  ])('range of %j from %s to %s', (order, a, b, range) => {
    expect(rangeBetween(order, a, b)).toEqual(range)
  })

  it('turns on the failing ones, else turns all off', () => {
    expect(toggleTargets(['a', 'b', 'c'], (id) => id === 'b')).toEqual({ on: true, targets: ['a', 'c'] })
    expect(toggleTargets(['a', 'b'], () => true)).toEqual({ on: false, targets: ['a', 'b'] })
  })

  it.each([
    [
      ['a.md', 'A.md', 'a.md'],
      ['a.md', 'A 2.md', 'a 3.md'],
    ],
    [
      ['.env', '.env'],
      ['.env', '.env 2'],
    ],
    [
      ['x', 'x 2', 'x'],
      ['x', 'x 2', 'x 3'],
    ],
    [
      ['arch.tar.gz', 'arch.tar.gz'],
      ['arch.tar.gz', 'arch.tar 2.gz'],
    ],
  ])('unique names of %j', (names, unique) => {
    expect(uniqueNames(names)).toEqual(unique)
  })
})

describe('colours', () => {
  it.each([
    [0, 0],
    [8, 8],
    [9, -1],
    [-1, -1],
    [2.5, -1],
    ['3', -1],
    [null, -1],
  ])('index of %j is %d', (value, index) => {
    expect(colorIndex(value)).toBe(index)
  })

  it('maps indexes to the palette and no colour to the accent', () => {
    expect(colorValue(-1)).toBe('var(--sea)')
    expect(colorValue(10)).toBe('#ef4444')
    expect(nodeColor({ color: null })).toBeNull()
    expect(nodeColor({ color: 2 })).toBe('#22c55e')
  })
})
