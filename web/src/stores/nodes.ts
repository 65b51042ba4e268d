// The node list as an index: rows by id (in the list's order), children by parent, rows by role
// and the tag counts, each kept up to date as single rows change. Rows are held raw, never
// wrapped in proxies; a view tracks only the signal of what it reads (one row, one parent's
// children, one role, the tags, the tree's shape), so a save of one note costs the views that
// show other things nothing.
import { markRaw, reactive, shallowRef, toRaw } from 'vue'
import { ROLE } from '../api/constants'
import { fileIndex, linkedFiles, type FileIndex } from '../api/files'
import type { LocalNode } from '../api/types'
import { collator, compareSiblings, parseTags, sortSiblings, type TreeSort } from '../lib/rules'

type Parent = string | null

let rows = new Map<string, LocalNode>()
/** Ids by the parent id a row names, listed or not. */
const kids = new Map<Parent, Set<string>>()

// A reactive Map tracks each key apart: reading one row does not subscribe to the others.
const rowSignal = reactive(new Map<string, number>())
const kidSignal = reactive(new Map<Parent, number>())
/** Only which children a parent has and in what order: the tree's walk reads this, not their fields. */
const orderSignal = reactive(new Map<Parent, number>())
const roleSignal = reactive(new Map<number, number>())
/** Any change at all, for views that read the whole list. */
const version = shallowRef(0)
/** A change of most rows at once: every keyed reader starts again. */
const epoch = shallowRef(0)
/** Which rows exist, their parents, roles, deletion and access: what decides where a node may go. */
const shapeVersion = shallowRef(0)
const tagVersion = shallowRef(0)
/** Favourite marks live in the metadata, and whose a node is decides whose mark counts. */
const markVersion = shallowRef(0)

function bump<K>(signal: Map<K, number>, key: K): void {
  signal.set(key, (toRaw(signal).get(key) ?? 0) + 1)
}

const bumpSignal = (s: { value: number }) => s.value++

// ---- derived caches, dropped with the signal that guards them

let list: readonly LocalNode[] | null = null
const sortedKids = new Map<Parent, { sort: TreeSort; list: readonly LocalNode[] }>()
const byRole = new Map<number, readonly LocalNode[]>()
let tagList: readonly { tag: string; count: number }[] | null = null

interface TagGroup {
  /** The form each row gives the tag, by row id. */
  members: Map<string, string>
  /** The row first in the list among the members, worked out again when it leaves. */
  first: { id: string; at: number; form: string } | null
}
const tags = new Map<string, TagGroup>()
/** Each row's place in the list, for the form met first. */
const placeOf = new Map<string, number>()
let nextPlace = 0

const tagsOf = (node: LocalNode | undefined): string[] => (!node || node.deleted || node.role === ROLE.resource ? [] : parseTags(node.tags))

function countTags(node: LocalNode | undefined, step: 1 | -1): void {
  if (!node) return
  const at = placeOf.get(node.id)!
  for (const tag of tagsOf(node)) {
    const key = tag.toLowerCase()
    let group = tags.get(key)
    if (step < 0) {
      group?.members.delete(node.id)
      if (group?.first?.id === node.id) group.first = null
      if (group && !group.members.size) tags.delete(key)
      continue
    }
    if (!group) tags.set(key, (group = { members: new Map(), first: null }))
    group.members.set(node.id, tag)
    if (group.first && at < group.first.at) group.first = { id: node.id, at, form: tag }
    else if (!group.first && group.members.size === 1) group.first = { id: node.id, at, form: tag }
  }
}

function firstForm(group: TagGroup): string {
  if (!group.first)
    for (const [id, form] of group.members) {
      const at = placeOf.get(id)!
      if (!group.first || at < group.first.at) group.first = { id, at, form }
    }
  return group.first!.form
}

const effectiveParent = (node: LocalNode): Parent => (node.parent_id !== null && rows.has(node.parent_id) ? node.parent_id : null)

function kidsChanged(parent: Parent): void {
  sortedKids.delete(parent)
  bump(kidSignal, parent)
  bump(orderSignal, parent)
}

/** A child changed in place: when it still sorts between its neighbours only its fields changed. */
function childChanged(parent: Parent, before: LocalNode, after: LocalNode): void {
  const cached = sortedKids.get(parent)
  const at = cached ? cached.list.indexOf(before) : -1
  if (!cached || at < 0 || before.role === ROLE.resource || after.role === ROLE.resource) {
    // A file is not among the sorted children; its parent's files are told by the children's signal.
    if (before.role === ROLE.resource && after.role === ROLE.resource) bump(kidSignal, parent)
    else kidsChanged(parent)
    return
  }
  const prev = cached.list[at - 1]
  const next = cached.list[at + 1]
  if ((prev && compareSiblings(prev, after, cached.sort) >= 0) || (next && compareSiblings(after, next, cached.sort) >= 0)) {
    kidsChanged(parent)
    return
  }
  const list = cached.list.slice()
  list[at] = after
  cached.list = markRaw(list)
  bump(kidSignal, parent)
}

function roleChanged(role: number): void {
  byRole.delete(role)
  bump(roleSignal, role)
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  return JSON.stringify(a) === JSON.stringify(b)
}

/** Field by field: a reload that brings a row back unchanged keeps the row the views hold. */
function sameRow(a: LocalNode, b: LocalNode): boolean {
  const keys = Object.keys(a) as (keyof LocalNode)[]
  if (keys.length !== Object.keys(b).length) return false
  return keys.every((k) => sameValue(a[k], b[k]))
}

const sameTags = (a: LocalNode | undefined, b: LocalNode | undefined) => {
  const x = tagsOf(a)
  const y = tagsOf(b)
  return x.length === y.length && x.every((t, i) => t === y[i])
}

const sameShape = (a: LocalNode, b: LocalNode) =>
  a.parent_id === b.parent_id && a.role === b.role && a.deleted === b.deleted && a.shared_level === b.shared_level

// Changes of rows' times or deletion, counted in all and by row: a view that waits only for the
// other rows' changes reads the difference, without a walk over the list.
let stampTotal = 0
const stampOf = new Map<string, number>()

function stamp(id: string | null): void {
  stampTotal++
  if (id !== null) stampOf.set(id, (stampOf.get(id) ?? 0) + 1)
}

/** Tells the views what one row's change touches; `before` is the row as it was, if listed. */
function signalRow(id: string, before: LocalNode | undefined, after: LocalNode | undefined, parentBefore: Parent): void {
  bump(rowSignal, id)
  if (!before || !after || before.updated_timestamp !== after.updated_timestamp || before.deleted !== after.deleted) stamp(id)
  const parentAfter = after ? effectiveParent(after) : null
  if (before && after && parentBefore === parentAfter) childChanged(parentAfter, before, after)
  else {
    if (before) kidsChanged(parentBefore)
    if (after) kidsChanged(parentAfter)
  }
  if (!before !== !after) {
    // The row's own children move between it and the top level.
    if (kids.get(id)?.size) {
      kidsChanged(id)
      kidsChanged(null)
    }
  }
  if (before) roleChanged(before.role)
  if (after && after.role !== before?.role) roleChanged(after.role)
  if (!before || !after || !sameShape(before, after)) bumpSignal(shapeVersion)
  if (!sameTags(before, after)) {
    tagList = null
    bumpSignal(tagVersion)
  }
  if (!before || !after || before.user_id !== after.user_id || !sameValue(before.metadata, after.metadata)) bumpSignal(markVersion)
}

function link(node: LocalNode): void {
  let set = kids.get(node.parent_id)
  if (!set) kids.set(node.parent_id, (set = new Set()))
  set.add(node.id)
}

function unlink(node: LocalNode): void {
  const set = kids.get(node.parent_id)
  set?.delete(node.id)
  if (set && !set.size) kids.delete(node.parent_id)
}

function changed(): void {
  list = null
  bumpSignal(version)
}

// ---- changes

/** Puts one row in place of the listed one (keeping its place in the list), or adds it last. */
export function putRow(node: LocalNode): void {
  const before = rows.get(node.id)
  if (before && sameRow(before, node)) return
  const parentBefore = before ? effectiveParent(before) : null
  const retag = !sameTags(before, node)
  if (!before) placeOf.set(node.id, nextPlace++)
  if (before) unlink(before)
  if (retag) countTags(before, -1)
  rows.set(node.id, node)
  link(node)
  if (retag) countTags(node, 1)
  signalRow(node.id, before, node, parentBefore)
  changed()
}

export function removeRow(id: string): void {
  const before = rows.get(id)
  if (!before) return
  const parentBefore = effectiveParent(before)
  unlink(before)
  countTags(before, -1)
  rows.delete(id)
  placeOf.delete(id)
  signalRow(id, before, undefined, parentBefore)
  changed()
}

const MANY = 256

/** The whole list as the host answered it; rows that came back unchanged stay as they were. */
export function replaceRows(next: readonly LocalNode[]): void {
  const before = rows
  const after = new Map<string, LocalNode>()
  const touched: string[] = []
  let reordered = next.length !== before.size
  const order = before.keys()
  for (const node of next) {
    const old = before.get(node.id)
    const kept = old && sameRow(old, node) ? old : node
    if (kept !== old) touched.push(node.id)
    after.set(node.id, kept)
    if (!reordered && order.next().value !== node.id) reordered = true
  }
  for (const id of before.keys()) if (!after.has(id)) touched.push(id)
  if (!touched.length && !reordered) return
  const parentsBefore = new Map(touched.map((id) => [id, before.has(id) ? effectiveParent(before.get(id)!) : null]))
  rows = after
  kids.clear()
  tags.clear()
  placeOf.clear()
  nextPlace = 0
  for (const node of after.values()) {
    placeOf.set(node.id, nextPlace++)
    link(node)
    countTags(node, 1)
  }
  if (touched.length > MANY) {
    // Signalling each row would cost more than starting every view afresh.
    sortedKids.clear()
    byRole.clear()
    tagList = null
    stamp(null)
    for (const s of [epoch, shapeVersion, tagVersion, markVersion]) bumpSignal(s)
  } else {
    for (const id of touched) signalRow(id, before.get(id), after.get(id), parentsBefore.get(id) ?? null)
    if (reordered) bumpSignal(shapeVersion)
  }
  changed()
}

// ---- reads

/** The rows as a map that tracks, for a view, only the ids it asks for; iterating tracks all. */
function trackRow(id: string): void {
  void epoch.value
  rowSignal.get(id)
}

function trackKids(parent: Parent): void {
  void epoch.value
  kidSignal.get(parent)
}

class TrackedRows implements ReadonlyMap<string, LocalNode> {
  get(id: string): LocalNode | undefined {
    trackRow(id)
    return rows.get(id)
  }
  has(id: string): boolean {
    trackRow(id)
    return rows.has(id)
  }
  get size(): number {
    void version.value
    return rows.size
  }
  forEach(fn: (value: LocalNode, key: string, map: ReadonlyMap<string, LocalNode>) => void): void {
    void version.value
    rows.forEach((v, k) => fn(v, k, this))
  }
  entries(): MapIterator<[string, LocalNode]> {
    void version.value
    return rows.entries()
  }
  keys(): MapIterator<string> {
    void version.value
    return rows.keys()
  }
  values(): MapIterator<LocalNode> {
    void version.value
    return rows.values()
  }
  [Symbol.iterator](): MapIterator<[string, LocalNode]> {
    return this.entries()
  }
}

export const trackedRows: ReadonlyMap<string, LocalNode> = markRaw(new TrackedRows())

/** The rows by id without tracking: for rules that walk many rows under a signal read before. */
export const untrackedRows = (): ReadonlyMap<string, LocalNode> => rows

/** A number that changes with any change of the rows, for a view that only needs to know of one. */
export const listVersion = (): number => version.value

/** The whole list in its order, made again only after a change. */
export function nodeList(): readonly LocalNode[] {
  void version.value
  return untrackedList()
}

export const untrackedList = (): readonly LocalNode[] => (list ??= markRaw([...rows.values()]))

/** A number that changes when a row other than the given one is added, removed, deleted or stamped anew. */
export function changesBesides(id: string): number {
  void version.value
  return stampTotal - (stampOf.get(id) ?? 0)
}

/** Reads the signal of the tree's shape: which rows exist and where, their roles, deletion, access. */
export function trackShape(): number {
  return shapeVersion.value
}

export function trackMarks(): void {
  void markVersion.value
}

/** The sorted children of a listed parent (null: the top level, with rows whose parent is not listed); no files. */
export function childrenOfParent(parent: Parent, sort: TreeSort): readonly LocalNode[] {
  trackKids(parent)
  return sortedChildren(parent, sort)
}

/** The same children, for a view that shows only their order and reads each row's fields itself. */
export function childOrderOf(parent: Parent, sort: TreeSort): readonly LocalNode[] {
  void epoch.value
  orderSignal.get(parent)
  return sortedChildren(parent, sort)
}

function sortedChildren(parent: Parent, sort: TreeSort): readonly LocalNode[] {
  const cached = sortedKids.get(parent)
  if (cached && cached.sort === sort) return cached.list
  const members: LocalNode[] = []
  const add = (ids: Set<string> | undefined) => {
    for (const id of ids ?? []) {
      const node = rows.get(id)!
      if (node.role !== ROLE.resource) members.push(node)
    }
  }
  if (parent === null) {
    for (const [p, ids] of kids) if (p === null || !rows.has(p)) add(ids)
  } else if (rows.has(parent)) add(kids.get(parent))
  const sorted = markRaw(sortSiblings(members, sort))
  sortedKids.set(parent, { sort, list: sorted })
  return sorted
}

/** Whether a listed node has children other than files, without tracking: the caller tracks the shape. */
export function hasShownChildren(parent: string): boolean {
  if (!rows.has(parent)) return false
  for (const id of kids.get(parent) ?? []) if (rows.get(id)!.role !== ROLE.resource) return true
  return false
}

/** The live files whose parent is the node, oldest first. */
export function filesUnder(parentId: string): LocalNode[] {
  trackKids(rows.has(parentId) ? parentId : null)
  const files: LocalNode[] = []
  for (const id of kids.get(parentId) ?? []) {
    const node = rows.get(id)!
    if (node.role === ROLE.resource && !node.deleted) files.push(node)
  }
  return files.sort((a, b) => a.created_timestamp - b.created_timestamp)
}

/** The rows of one role, in the list's order. */
export function rowsOfRole(role: number): readonly LocalNode[] {
  void epoch.value
  roleSignal.get(role)
  let found = byRole.get(role)
  if (!found) {
    found = markRaw([...rows.values()].filter((n) => n.role === role))
    byRole.set(role, found)
  }
  return found
}

let fileIndexOf: { files: readonly LocalNode[]; index: FileIndex } | null = null

/** The index of the listed files, made again only when a file changes. */
export function listedFileIndex(): FileIndex {
  const files = rowsOfRole(ROLE.resource)
  if (fileIndexOf?.files !== files) fileIndexOf = { files, index: fileIndex(files) }
  return fileIndexOf.index
}

/** The note's own files, then every listed file its text links to, each once. */
export function filesOfNote(noteId: string, text?: string | null): LocalNode[] {
  return linkedFiles(filesUnder(noteId), trackedRows.get(noteId), listedFileIndex(), text)
}

/** Tags over the live non-file nodes, grouped without regard to case under the first form met; most used first. */
export function tagTally(): readonly { tag: string; count: number }[] {
  void tagVersion.value
  tagList ??= markRaw(
    [...tags.values()].map((g) => ({ tag: firstForm(g), count: g.members.size })).sort((a, b) => b.count - a.count || collator.compare(a.tag, b.tag)),
  )
  return tagList
}
