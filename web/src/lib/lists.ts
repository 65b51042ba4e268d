// Favourites, recent notes and note widths: how each is stored, read back, changed and looked up.
// Favourites of the user's own nodes live in the nodes (`fav` in the metadata) and travel with them;
// those of nodes others share with the user are the user's own, kept in the settings per user, since
// a mark in a shared node would show to everyone it is shared with. The older per-profile list in
// the settings is only read until its ids are stamped. Recents and widths live in the settings.
import { ROLE } from '../api/constants'
import type { LocalNode } from '../api/types'
import { isPlainObject } from './board'

export const FAVORITES_MAX = 50
export const RECENTS_MAX = 20
export const WIDTHS_MAX = 500

export type IdPairs = ReadonlyArray<readonly [string, string]>

// ---- favourites

/** The older favourites map: profile key → ids, non-empty texts, each once, at most 50. */
export function normalizeFavorites(value: unknown): Record<string, string[]> {
  if (!isPlainObject(value)) return {}
  const map: Record<string, string[]> = {}
  for (const [key, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue
    const ids = [...new Set(list.filter((id): id is string => typeof id === 'string' && id !== ''))].slice(0, FAVORITES_MAX)
    if (ids.length) map[key] = ids
  }
  return map
}

function replacer(pairs: IdPairs): (id: string) => string {
  const map = new Map(pairs.filter(([from, to]) => from && to && from !== to))
  return (id) => map.get(id) ?? id
}

export function remapIdList(ids: readonly string[], pairs: IdPairs): string[] {
  return [...new Set(ids.map(replacer(pairs)))]
}

/** Favourites of nodes others share with a user: key (profile and user) → node id → mark, at most
 * 50 per key, finite marks only. */
export function normalizeSharedFavorites(value: unknown): Record<string, Record<string, number>> {
  if (!isPlainObject(value)) return {}
  const map: Record<string, Record<string, number>> = {}
  for (const [key, marks] of Object.entries(value)) {
    if (!isPlainObject(marks)) continue
    const kept = Object.entries(marks)
      .filter((entry): entry is [string, number] => entry[0] !== '' && typeof entry[1] === 'number' && Number.isFinite(entry[1]))
      .sort((a, b) => a[1] - b[1])
      .slice(-FAVORITES_MAX)
    if (kept.length) map[key] = Object.fromEntries(kept)
  }
  return map
}

export function favMark(metadata: unknown): number | null {
  return isPlainObject(metadata) && typeof metadata.fav === 'number' && Number.isFinite(metadata.fav) ? metadata.fav : null
}

export function withFavMark(metadata: unknown, value: number | null): Record<string, unknown> {
  const copy: Record<string, unknown> = isPlainObject(metadata) ? { ...metadata } : {}
  if (value === null) delete copy.fav
  else copy.fav = value
  return copy
}

/** The ids of the nodes marked favourite, oldest mark first, the last 50 only. The mark in a node's
 * metadata is its owner's: it counts only for nodes `own` says are the user's; another user's node
 * is the user's favourite when `sharedMarks` (node id → mark) holds it. */
export function favoritesFromNodes(
  nodes: readonly LocalNode[],
  own: (node: LocalNode) => boolean = () => true,
  sharedMarks: Readonly<Record<string, number>> = {},
): string[] {
  return nodes
    .map((node) => ({ id: node.id, mark: own(node) ? favMark(node.metadata) : (sharedMarks[node.id] ?? null) }))
    .filter((entry): entry is { id: string; mark: number } => entry.mark !== null)
    .sort((a, b) => a.mark - b.mark)
    .slice(-FAVORITES_MAX)
    .map((entry) => entry.id)
}

type Rows = readonly LocalNode[] | ReadonlyMap<string, LocalNode>
const mapOf = (nodes: Rows): ReadonlyMap<string, LocalNode> =>
  Array.isArray(nodes) ? new Map((nodes as readonly LocalNode[]).map((n) => [n.id, n])) : (nodes as ReadonlyMap<string, LocalNode>)

export function favoriteNodes(ids: readonly string[], nodes: Rows): LocalNode[] {
  const map = mapOf(nodes)
  return ids.flatMap((id) => {
    const node = map.get(id)
    return node && node.role !== ROLE.resource ? [node] : []
  })
}

// ---- recent notes

export interface RecentEntry {
  id: string
  at: number
}

export function normalizeRecents(value: unknown): Record<string, RecentEntry[]> {
  if (!isPlainObject(value)) return {}
  const map: Record<string, RecentEntry[]> = {}
  for (const [key, list] of Object.entries(value)) {
    if (!Array.isArray(list)) continue
    const seen = new Set<string>()
    const entries: RecentEntry[] = []
    for (const entry of list) {
      if (!isPlainObject(entry) || typeof entry.id !== 'string' || !entry.id || seen.has(entry.id)) continue
      if (typeof entry.at !== 'number' || !Number.isFinite(entry.at)) continue
      seen.add(entry.id)
      entries.push({ id: entry.id, at: entry.at })
    }
    if (entries.length) map[key] = entries.slice(0, RECENTS_MAX)
  }
  return map
}

export function pushRecent(list: readonly RecentEntry[], id: string, at: number): RecentEntry[] {
  return [{ id, at }, ...list.filter((e) => e.id !== id)].slice(0, RECENTS_MAX)
}

export function remapRecents(entries: readonly RecentEntry[], pairs: IdPairs): RecentEntry[] {
  const replace = replacer(pairs)
  const seen = new Set<string>()
  const out: RecentEntry[] = []
  for (const entry of entries) {
    const id = replace(entry.id)
    if (seen.has(id)) continue
    seen.add(id)
    out.push({ id, at: entry.at })
  }
  return out
}

/** The notes of the list that still exist, newest first, at most `limit`. */
export function recentNotes(list: readonly RecentEntry[], nodes: Rows, limit: number): { node: LocalNode; at: number }[] {
  const map = mapOf(nodes)
  const out: { node: LocalNode; at: number }[] = []
  for (const entry of list) {
    if (out.length >= limit) break
    const node = map.get(entry.id)
    if (node && node.role === ROLE.document) out.push({ node, at: entry.at })
  }
  return out
}

// ---- note widths

/**
 * The `count` rows that `keep` lets through and that sort first by `compare`, as a stable sort of
 * them all would give them, in one pass and without sorting the list.
 */
export function firstSorted<T>(rows: Iterable<T>, count: number, keep: (row: T) => boolean, compare: (a: T, b: T) => number): T[] {
  const top: T[] = []
  if (count <= 0) return top
  for (const row of rows) {
    if (!keep(row)) continue
    if (top.length === count && compare(row, top[count - 1]) >= 0) continue
    // After every row that sorts the same: a later row of the list stays later.
    let at = top.length
    while (at > 0 && compare(row, top[at - 1]) < 0) at--
    top.splice(at, 0, row)
    if (top.length > count) top.pop()
  }
  return top
}

export type NoteWidth = 'narrow' | 'normal' | 'wide' | 'full'

export const noteWidths: ReadonlyArray<{ id: NoteWidth; label: string; ch: number }> = [
  { id: 'narrow', label: 'Узкий', ch: 54 },
  { id: 'normal', label: 'Стандарт', ch: 68 },
  { id: 'wide', label: 'Широкий', ch: 92 },
  { id: 'full', label: 'Во всю ширину', ch: 110 },
]

const widthIds = new Set<string>(noteWidths.map((w) => w.id))

/** The preset nearest to the measure; a tie keeps the earlier holder, starting from normal. */
export function nearestWidth(measure: number): NoteWidth {
  let best = noteWidths[1]
  for (const preset of noteWidths) if (Math.abs(preset.ch - measure) < Math.abs(best.ch - measure)) best = preset
  return best.id
}

export function normalizeNoteWidths(value: unknown): Record<string, NoteWidth> {
  if (!isPlainObject(value)) return {}
  const map: Record<string, NoteWidth> = {}
  for (const [id, width] of Object.entries(value)) if (typeof width === 'string' && widthIds.has(width)) map[id] = width as NoteWidth
  return map
}

export function noteWidthOf(map: Readonly<Record<string, NoteWidth>>, id: string, measure: number): NoteWidth {
  return Object.hasOwn(map, id) ? map[id] : nearestWidth(measure)
}

/** The map with the note's width; only a width other than the default is kept, the newest last. */
export function setNoteWidth(map: Readonly<Record<string, NoteWidth>>, id: string, width: NoteWidth, measure: number): Record<string, NoteWidth> {
  const entries = Object.entries(map).filter(([key]) => key !== id)
  if (width !== nearestWidth(measure)) entries.push([id, width])
  return Object.fromEntries(entries.slice(Math.max(0, entries.length - WIDTHS_MAX)))
}

export function renameWidthKey(map: Readonly<Record<string, NoteWidth>>, from: string, to: string): Record<string, NoteWidth> {
  if (!Object.hasOwn(map, from) || from === to) return { ...map }
  const entries: [string, NoteWidth][] = []
  for (const [key, width] of Object.entries(map)) {
    if (key === to) continue
    entries.push([key === from ? to : key, width])
  }
  return Object.fromEntries(entries)
}
