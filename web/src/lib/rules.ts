// Rules of the node model shared by the views: where a node may go, how siblings are ordered, how
// tag lists are read and limited, how a multi-selection reduces to its roots, and the colours.
// Nothing here calls a command or changes state.
import { ROLE } from '../api/constants'
import type { LocalNode, NodeRole } from '../api/types'
import { collator, compareNames } from './nameOrder'

type Nodes = readonly LocalNode[]
type NodeMap = ReadonlyMap<string, LocalNode>
/** A list, or rows by id where the caller holds them indexed already. */
type NodesOrMap = Nodes | NodeMap

const mapOf = (nodes: NodesOrMap): NodeMap => (Array.isArray(nodes) ? byId(nodes as Nodes) : (nodes as NodeMap))

export { collator }

// ---- tree

export const allowedParents: Readonly<Record<NodeRole, readonly NodeRole[]>> = {
  [ROLE.team]: [],
  [ROLE.workspace]: [ROLE.team],
  [ROLE.category]: [ROLE.workspace, ROLE.category],
  [ROLE.document]: [ROLE.workspace, ROLE.category],
  [ROLE.resource]: [],
}

export type TreeSort = 'manual' | 'name' | 'updated' | 'created'

export const sortOptions: ReadonlyArray<{ id: TreeSort; label: string; hint: string }> = [
  { id: 'manual', label: 'Вручную', hint: 'Ваш порядок, затем алфавит' },
  { id: 'name', label: 'По названию', hint: 'А → Я' },
  { id: 'updated', label: 'По изменению', hint: 'Сначала свежие' },
  { id: 'created', label: 'По созданию', hint: 'Сначала новые' },
]

export function byId(nodes: Nodes): Map<string, LocalNode> {
  return new Map(nodes.map((n) => [n.id, n]))
}

export function isPinned(node: Pick<LocalNode, 'order'>): boolean {
  return (node.order ?? 0) < 0
}

function insideIn(map: NodeMap, id: string, ancestorId: string): boolean {
  const seen = new Set<string>()
  let current: string | null = id
  while (current !== null && !seen.has(current)) {
    if (current === ancestorId) return true
    seen.add(current)
    current = map.get(current)?.parent_id ?? null
  }
  return false
}

/** True when the node lies inside the ancestor (a node lies inside itself); safe against cycles. */
export function isInside(nodes: Nodes, id: string, ancestorId: string): boolean {
  return insideIn(byId(nodes), id, ancestorId)
}

// ---- shared nodes

/** The level of a grant that lets the user read but not change. */
export const VIEW_LEVEL = 1
export const VIEW_ONLY_TEXT = 'Открыто вам только для просмотра: изменить может владелец.'

/** Another user's node this user may only read: the host refuses every change of it. */
export function isViewOnly(node: Pick<LocalNode, 'shared_level'> | null | undefined): boolean {
  return node?.shared_level === VIEW_LEVEL
}

function placeableIn(map: NodeMap, node: LocalNode, target: LocalNode | null): boolean {
  if (node.role === ROLE.resource || node.role === ROLE.team) return false
  if (isViewOnly(node)) return false
  if (!target) return true
  if (target.deleted || target.id === node.parent_id || isViewOnly(target)) return false
  if (!allowedParents[node.role].includes(target.role)) return false
  return !insideIn(map, target.id, node.id)
}

/** Whether the node may be moved under the target (null: the top level). */
export function canPlace(nodes: NodesOrMap, node: LocalNode, target: LocalNode | null): boolean {
  // The top level asks nothing of the other nodes.
  return placeableIn(target ? mapOf(nodes) : new Map(), node, target)
}

export interface Place {
  /** null for the top level. */
  node: LocalNode | null
  depth: number
  /** The names of the place's ancestors, joined by " / ". */
  path: string
}

/** Places offered to the moving nodes: the top level first, then the tree depth first. */
function placesIn(nodes: Nodes, moving: readonly LocalNode[]): Place[] {
  const map = byId(nodes)
  const candidates = nodes.filter((n) => !n.deleted && n.role !== ROLE.resource)
  const candidateIds = new Set(candidates.map((n) => n.id))
  const children = new Map<string | null, LocalNode[]>()
  for (const n of candidates) {
    const parent = n.parent_id !== null && candidateIds.has(n.parent_id) ? n.parent_id : null
    let list = children.get(parent)
    if (!list) children.set(parent, (list = []))
    list.push(n)
  }
  const movingIds = new Set(moving.map((n) => n.id))
  const places: Place[] = []
  if (moving.some((n) => n.parent_id !== null && placeableIn(map, n, null))) places.push({ node: null, depth: 0, path: '' })
  const seen = new Set<string>()
  const walk = (parent: string | null, depth: number, names: string[]) => {
    for (const candidate of children.get(parent) ?? []) {
      if (movingIds.has(candidate.id) || seen.has(candidate.id)) continue
      seen.add(candidate.id)
      if (moving.some((n) => placeableIn(map, n, candidate))) places.push({ node: candidate, depth, path: names.join(' / ') })
      walk(candidate.id, depth + 1, [...names, candidate.name])
    }
  }
  walk(null, 0, [])
  return places
}

export function placesFor(nodes: Nodes, node: LocalNode): Place[] {
  return placesIn(nodes, [node])
}

/**
 * Whether `placesFor` would offer the node any place, asking only the rows of the roles that may
 * hold it (`rowsOf`), and stopping at the first.
 */
export function hasPlace(map: NodeMap, node: LocalNode, rowsOf: (role: NodeRole) => Iterable<LocalNode>): boolean {
  if (node.parent_id !== null && placeableIn(map, node, null)) return true
  const candidate = (id: string | null) => {
    const n = id === null ? undefined : map.get(id)
    return n && !n.deleted && n.role !== ROLE.resource ? n : undefined
  }
  // The places' walk starts at the top level: a target in a cycle of parents is never met. (The
  // moving node's own subtree is refused by `placeableIn`.)
  const reached = (target: LocalNode) => {
    const seen = new Set<string>()
    for (let at: LocalNode | undefined = target; at; at = candidate(at.parent_id)) {
      if (seen.has(at.id)) return false
      seen.add(at.id)
    }
    return true
  }
  for (const role of allowedParents[node.role]) for (const target of rowsOf(role)) if (placeableIn(map, node, target) && reached(target)) return true
  return false
}

export function placesForMany(nodes: Nodes, moving: readonly LocalNode[]): Place[] {
  return placesIn(nodes, moving)
}

type Sortable = Pick<LocalNode, 'id' | 'name' | 'role' | 'order' | 'created_timestamp' | 'updated_timestamp'>

export function compareSiblings(a: Sortable, b: Sortable, sort: TreeSort): number {
  if (a.role !== b.role) return a.role - b.role
  const pa = isPinned(a)
  const pb = isPinned(b)
  if (pa !== pb) return pa ? -1 : 1
  if (pa) {
    const d = (a.order ?? 0) - (b.order ?? 0)
    if (d) return d
  }
  let d = 0
  if (sort === 'manual') d = (a.order ?? 0) - (b.order ?? 0)
  else if (sort === 'updated') d = b.updated_timestamp - a.updated_timestamp
  else if (sort === 'created') d = b.created_timestamp - a.created_timestamp
  if (d) return d
  return compareNames(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
}

/** A sorted copy of the siblings: by role, pinned first, then the tree's order, name and id. */
export function sortSiblings<N extends Sortable>(list: readonly N[], sort: TreeSort): N[] {
  return [...list].sort((a, b) => compareSiblings(a, b, sort))
}

/** The sibling order after moving the node `step` places, for `reorder_nodes`; null when it cannot. */
export function swapInOrder(siblings: readonly LocalNode[], id: string, step: number): string[] | null {
  const node = siblings.find((n) => n.id === id)
  if (!node || isPinned(node)) return null
  const row = sortSiblings(
    siblings.filter((n) => n.role === node.role && !isPinned(n)),
    'manual',
  ).map((n) => n.id)
  const from = row.indexOf(id)
  const to = from + step
  if (to < 0 || to >= row.length) return null
  ;[row[from], row[to]] = [row[to], row[from]]
  return row
}

// ---- tags

export const TAG_MAX = 32
export const TAGS_MAX = 200

const charCount = (text: string) => [...text].length

/** The tags of a node's text: trimmed, empty ones and later case variants dropped. */
export function parseTags(text: string | null | undefined): string[] {
  // Most rows have no tags: a reload of the whole list reads every row's.
  if (!text) return []
  const seen = new Set<string>()
  const tags: string[] = []
  for (const part of (text ?? '').split(',')) {
    const tag = part.trim()
    const key = tag.toLowerCase()
    if (!tag || seen.has(key)) continue
    seen.add(key)
    tags.push(tag)
  }
  return tags
}

export function joinTags(tags: readonly string[]): string {
  return tags.join(',')
}

export function cleanTag(text: string): string {
  const flat = text
    .replace(/,/g, ' ')
    .replace(/^[#\s]+/, '')
    .replace(/\s+/g, ' ')
    .trim()
  return [...flat].slice(0, TAG_MAX).join('').trim()
}

export type TagRefusal = 'empty' | 'duplicate' | 'too-long'
export type AddedTag = { ok: true; tag: string; tags: string[] } | { ok: false; reason: TagRefusal }

export function addTag(tags: readonly string[], text: string): AddedTag {
  const tag = cleanTag(text)
  if (!tag) return { ok: false, reason: 'empty' }
  const key = tag.toLowerCase()
  if (tags.some((t) => t.toLowerCase() === key)) return { ok: false, reason: 'duplicate' }
  const next = [...tags, tag]
  if (charCount(joinTags(next)) > TAGS_MAX) return { ok: false, reason: 'too-long' }
  return { ok: true, tag, tags: next }
}

export function withTag(tags: readonly string[], tag: string): string[] | null {
  const added = addTag(tags, tag)
  return added.ok ? added.tags : null
}

export function withoutTag(tags: readonly string[], tag: string): string[] | null {
  return tags.includes(tag) ? tags.filter((t) => t !== tag) : null
}

/** One of six tag colours, from a 31-multiplier hash of the trimmed, lower-cased tag. */
export function tagColorIndex(tag: string): number {
  let h = 0
  for (const ch of tag.trim().toLowerCase()) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0
  return Math.abs(h) % 6
}

export interface TagTally {
  tag: string
  count: number
}

/** Each node's tags once per node, by their exact text; most used first. */
export function countTags(nodes: Nodes): TagTally[] {
  const counts = new Map<string, number>()
  for (const node of nodes) for (const tag of parseTags(node.tags)) counts.set(tag, (counts.get(tag) ?? 0) + 1)
  return [...counts].map(([tag, count]) => ({ tag, count })).sort((a, b) => b.count - a.count || collator.compare(a.tag, b.tag))
}

// ---- selection

export function isPickable(node: LocalNode | null | undefined): node is LocalNode {
  return !!node && !node.deleted && node.role !== ROLE.team && node.role !== ROLE.resource
}

export function keepPickable(nodes: NodesOrMap, ids: readonly string[]): string[] {
  const map = mapOf(nodes)
  return ids.filter((id) => isPickable(map.get(id)))
}

/** The pickable ids that do not lie inside another of them. */
export function topLevelOnly(nodes: NodesOrMap, ids: readonly string[]): string[] {
  const map = mapOf(nodes)
  const picked = ids.filter((id) => isPickable(map.get(id)))
  const set = new Set(picked)
  return picked.filter((id) => {
    const seen = new Set<string>([id])
    let up = map.get(id)?.parent_id ?? null
    while (up !== null && !seen.has(up)) {
      if (set.has(up)) return false
      seen.add(up)
      up = map.get(up)?.parent_id ?? null
    }
    return true
  })
}

/** How many live nodes other than files lie inside the roots without being one of them. */
export function countInside(nodes: Nodes, roots: readonly string[]): number {
  const map = byId(nodes)
  const rootSet = new Set(roots)
  return nodes.filter((n) => !n.deleted && n.role !== ROLE.resource && !rootSet.has(n.id) && roots.some((r) => insideIn(map, n.id, r))).length
}

export function rangeBetween(order: readonly string[], a: string | null | undefined, b: string): string[] {
  const i = a == null ? -1 : order.indexOf(a)
  const j = order.indexOf(b)
  if (i < 0 || j < 0) return [b]
  return order.slice(Math.min(i, j), Math.max(i, j) + 1)
}

export function toggleIn<T>(list: readonly T[], id: T): T[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id]
}

/** When some ids fail the test the action turns those on; otherwise it turns all off. */
export function toggleTargets<T>(ids: readonly T[], test: (id: T) => boolean): { on: boolean; targets: T[] } {
  const failing = ids.filter((id) => !test(id))
  return failing.length ? { on: true, targets: failing } : { on: false, targets: [...ids] }
}

/** Each name made unique, ignoring case, among those before it: "a.md", "a 2.md", "a 3.md". */
export function uniqueNames(names: readonly string[]): string[] {
  const taken = new Set<string>()
  return names.map((name) => {
    const dot = name.lastIndexOf('.')
    const stem = dot > 0 ? name.slice(0, dot) : name
    const ext = dot > 0 ? name.slice(dot) : ''
    let candidate = name
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = `${stem} ${n}${ext}`
    taken.add(candidate.toLowerCase())
    return candidate
  })
}

// ---- colours

export const NO_COLOR = -1

export const nodeColors: ReadonlyArray<{ color: string; name: string }> = [
  { color: '#3b82f6', name: 'Синий' },
  { color: '#ef4444', name: 'Красный' },
  { color: '#22c55e', name: 'Зелёный' },
  { color: '#eab308', name: 'Жёлтый' },
  { color: '#f97316', name: 'Оранжевый' },
  { color: '#a855f7', name: 'Фиолетовый' },
  { color: '#ec4899', name: 'Розовый' },
  { color: '#14b8a6', name: 'Бирюзовый' },
  { color: '#94a3b8', name: 'Серый' },
]

export function colorValue(index: number): string {
  return index < 0 ? 'var(--sea)' : nodeColors[Math.floor(index) % nodeColors.length].color
}

export function hasColor(node: Pick<LocalNode, 'color'>): boolean {
  return typeof node.color === 'number' && node.color >= 0
}

/** The palette colour of a node that has one; null keeps the default icon colour. */
export function nodeColor(node: Pick<LocalNode, 'color'>): string | null {
  return hasColor(node) ? colorValue(node.color as number) : null
}

export function colorIndex(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < nodeColors.length ? value : NO_COLOR
}
