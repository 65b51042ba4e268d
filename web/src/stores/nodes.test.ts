import { afterEach, describe, expect, it } from 'vitest'
import { computed } from 'vue'
import { blankNode } from '../api/fake/nodes'
import { childFiles } from '../api/files'
import { ROLE } from '../api/constants'
import type { LocalNode, NodeRole } from '../api/types'
import { collator, parseTags, sortSiblings } from '../lib/rules'
import {
  changesBesides,
  childOrderOf,
  childrenOfParent,
  filesUnder,
  nodeList,
  putRow,
  removeRow,
  replaceRows,
  rowsOfRole,
  tagTally,
  trackedRows,
} from './nodes'

const row = (id: string, role: NodeRole, parent: string | null, more: Partial<LocalNode> = {}): LocalNode =>
  blankNode({ id, user_id: 'u', name: id, role, parent_id: parent, created_timestamp: 1, updated_timestamp: 1, ...more })

// What a whole reload of the same list gives, worked out the plain way.
function fromScratch(list: readonly LocalNode[]) {
  const ids = new Set(list.map((n) => n.id))
  const groups = new Map<string | null, LocalNode[]>()
  for (const n of list) {
    if (n.role === ROLE.resource) continue
    const parent = n.parent_id !== null && ids.has(n.parent_id) ? n.parent_id : null
    groups.set(parent, [...(groups.get(parent) ?? []), n])
  }
  const tags = new Map<string, { tag: string; count: number }>()
  for (const n of list) {
    if (n.deleted || n.role === ROLE.resource) continue
    for (const tag of parseTags(n.tags)) {
      const group = tags.get(tag.toLowerCase())
      if (group) group.count++
      else tags.set(tag.toLowerCase(), { tag, count: 1 })
    }
  }
  return {
    children: [null, ...ids].map((p) => [p, sortSiblings(groups.get(p) ?? [], 'name').map((n) => n.id)]),
    files: [...ids].map((p) => [p, childFiles(list, p).map((n) => n.id)]),
    tags: [...tags.values()].sort((a, b) => b.count - a.count || collator.compare(a.tag, b.tag)),
    notes: list.filter((n) => n.role === ROLE.document).map((n) => n.id),
  }
}

function indexed() {
  const ids = nodeList().map((n) => n.id)
  return {
    children: [null, ...ids].map((p) => [p, childrenOfParent(p, 'name').map((n) => n.id)]),
    files: ids.map((p) => [p, filesUnder(p).map((n) => n.id)]),
    tags: tagTally(),
    notes: rowsOfRole(ROLE.document).map((n) => n.id),
  }
}

const base = (): LocalNode[] => [
  row('ws', ROLE.workspace, null),
  row('cat', ROLE.category, 'ws'),
  row('other', ROLE.category, 'ws'),
  row('a', ROLE.document, 'cat', { tags: 'Работа,дом' }),
  row('b', ROLE.document, 'cat', { tags: 'работа' }),
  row('c', ROLE.document, 'other', { tags: 'идеи' }),
  row('f', ROLE.resource, 'a', { created_timestamp: 5 }),
]

afterEach(() => replaceRows([]))

describe('the indexed node list', () => {
  const edited = (id: string, more: Partial<LocalNode>) => ({ ...trackedRows.get(id)!, ...more })
  it.each<[string, () => void]>([
    ['a renamed note, past its sibling', () => putRow(edited('a', { name: 'zz' }))],
    ['a note saved in place', () => putRow(edited('b', { updated_timestamp: 7, dirty: true }))],
    ['a note moved to another folder', () => putRow(edited('a', { parent_id: 'other' }))],
    ['a note moved under a parent the list does not hold', () => putRow(edited('b', { parent_id: 'gone' }))],
    ['a folder with children removed, its children then top level', () => removeRow('cat')],
    ['a removed folder listed again', () => (removeRow('cat'), putRow(row('cat', ROLE.category, 'ws')))],
    ['a note deleted, its tags no longer counted', () => putRow(edited('b', { deleted: true }))],
    ['tags changed, a form of another case kept under the first', () => putRow(edited('c', { tags: 'РАБОТА,новый' }))],
    ['the first form of a tag gone', () => putRow(edited('a', { tags: 'дом' }))],
    ['a note turned into a file', () => putRow(edited('c', { role: ROLE.resource, parent_id: 'a' }))],
    ['a new file under a note', () => putRow(row('g', ROLE.resource, 'a', { created_timestamp: 2 }))],
    ['a new top-level note', () => putRow(row('top', ROLE.document, null, { tags: 'дом' }))],
    [
      'a reload with one row changed and one missing',
      () =>
        replaceRows(
          base()
            .filter((n) => n.id !== 'c')
            .map((n) => (n.id === 'a' ? { ...n, name: 'x' } : n)),
        ),
    ],
  ])('answers as a whole reload would after %s', (_, change) => {
    replaceRows(base())
    // Read once first, so that the change meets the caches a view would have made.
    indexed()
    change()
    expect(indexed()).toEqual(fromScratch(nodeList()))
  })

  it('keeps a changed row in its place in the list, and adds a new one last', () => {
    replaceRows(base())
    putRow(edited('b', { name: 'b2' }))
    putRow(row('n', ROLE.document, 'cat'))
    expect(nodeList().map((n) => n.id)).toEqual(['ws', 'cat', 'other', 'a', 'b', 'c', 'f', 'n'])
  })

  it('tells a view only of what it reads', () => {
    replaceRows(base())
    const runs = { rowA: 0, other: 0, tags: 0, files: 0, order: 0 }
    const views = [
      computed(() => (runs.order++, childOrderOf('cat', 'name').map((n) => n.id))),
      computed(() => (runs.rowA++, trackedRows.get('a'))),
      computed(() => (runs.other++, childrenOfParent('other', 'name'))),
      computed(() => (runs.tags++, tagTally())),
      computed(() => (runs.files++, rowsOfRole(ROLE.resource))),
    ]
    const read = () => views.forEach((v) => v.value)
    read()
    // A save of one note in another folder, its tags as they were.
    putRow(edited('b', { name: 'b2', updated_timestamp: 9, dirty: true }))
    read()
    expect(runs).toEqual({ rowA: 1, other: 1, tags: 1, files: 1, order: 1 })
    expect(childrenOfParent('cat', 'name').map((n) => n.name)).toEqual(['a', 'b2'])
    // A reload that brings every row back unchanged keeps the rows the views hold.
    const before = nodeList()
    replaceRows(before.map((n) => ({ ...n })))
    read()
    expect(runs).toEqual({ rowA: 1, other: 1, tags: 1, files: 1, order: 1 })
    expect(nodeList()).toBe(before)
    putRow(edited('c', { tags: 'идеи,новый' }))
    putRow(edited('a', { name: 'c' }))
    read()
    expect(runs).toEqual({ rowA: 2, other: 2, tags: 2, files: 1, order: 2 })
  })

  it.each<[string, () => void, boolean]>([
    ['its own save', () => putRow(edited('a', { updated_timestamp: 9, dirty: true })), false],
    ['its own deletion', () => putRow(edited('a', { deleted: true })), false],
    ['another note saved', () => putRow(edited('b', { updated_timestamp: 9 })), true],
    ['another note deleted', () => putRow(edited('b', { deleted: true })), true],
    ['another note renamed, its time kept', () => putRow(edited('b', { name: 'b2' })), false],
    ['another row removed', () => removeRow('c'), true],
    ['a new row', () => putRow(row('n', ROLE.document, 'cat')), true],
    ['a reload of most rows', () => replaceRows(Array.from({ length: 400 }, (_, i) => row(`n${i}`, ROLE.document, null))), true],
  ])('tells a note of changes of the other rows: %s', (_, change, told) => {
    replaceRows(base())
    const before = changesBesides('a')
    change()
    expect(changesBesides('a') !== before).toBe(told)
  })

  it('starts every keyed view afresh when most rows change at once', () => {
    const many = Array.from({ length: 400 }, (_, i) => row(`n${i}`, ROLE.document, null))
    replaceRows(many)
    const seen = computed(() => trackedRows.get('late')?.name)
    expect(seen.value).toBeUndefined()
    replaceRows([...many.map((n) => ({ ...n, name: `${n.name}!` })), row('late', ROLE.document, null)])
    expect(seen.value).toBe('late')
  })
})
