import { describe, expect, it } from 'vitest'
import { blankNode } from '../../api/fake'
import { ROLE } from '../../api/constants'
import { dragState, draggable, targetAt, topZoneShown } from './treeDrag'

const n = (id: string, role: number, parent: string | null) => blankNode({ id, name: id, role: role as 0, parent_id: parent })
const nodes = [
  n('ws', ROLE.workspace, null),
  n('cat', ROLE.category, 'ws'),
  n('sub', ROLE.category, 'cat'),
  n('doc', ROLE.document, 'sub'),
  n('team', ROLE.team, null),
]

function element(attrs: Record<string, string>): Element {
  const el = document.createElement('div')
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v)
  const inner = document.createElement('span')
  el.append(inner)
  return inner
}

function dragging(id: string, ids: string[] = []) {
  Object.assign(dragState, { active: true, id, ids, over: undefined })
}

describe('drop targets', () => {
  it('offers a row only where a dragged node may go, never its own subtree', () => {
    dragging('cat')
    expect(targetAt(nodes, element({ 'data-node-id': 'ws' }))).toBeUndefined() // already its parent
    expect(targetAt(nodes, element({ 'data-node-id': 'sub' }))).toBeUndefined() // inside itself
    expect(targetAt(nodes, element({ 'data-node-id': 'cat' }))).toBeUndefined()
    dragging('doc')
    expect(targetAt(nodes, element({ 'data-node-id': 'cat' }))).toBe('cat')
    expect(targetAt(nodes, element({ 'data-node-id': 'team' }))).toBeUndefined()
    expect(targetAt(nodes, document.createElement('div'))).toBeUndefined()
  })

  it('offers the top level only while a dragged node has a parent', () => {
    dragging('ws')
    expect(topZoneShown(nodes)).toBe(false)
    expect(targetAt(nodes, element({ 'data-drop-top': '' }))).toBeUndefined()
    dragging('ws', ['ws', 'doc'])
    expect(topZoneShown(nodes)).toBe(true)
    expect(targetAt(nodes, element({ 'data-drop-top': '' }))).toBeNull()
  })

  it('arms a drag only for nodes that may move at all', () => {
    expect(draggable(nodes, nodes[0])).toBe(true)
    expect(draggable(nodes, nodes[4])).toBe(false)
  })
})
