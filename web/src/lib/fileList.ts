// How the files view filters, orders, groups and names its files. Pure functions over the file
// nodes, the usage map and the node map.
import { isPictureType } from '../api/constants'
import type { LocalNode } from '../api/types'
import { KINDS, duplicateIds, fileKind, fileMime, fileTitle, isVagueName, kindLabel, parentNote, usingNotes } from './fileKinds'
import type { FileKind, FileUsage } from './fileKinds'
import { monthNames } from './time'

/** The orders the files view offers. */
export type FilesSort = 'date' | 'name' | 'size' | 'kind' | 'links' | 'note'

export type SortDir = 'asc' | 'desc'
export type GroupId = 'none' | 'note' | 'kind' | 'month'
export type ChipId = 'all' | 'images' | 'large' | 'dupes' | 'unsent' | 'unused' | 'vague'

/** What the view knows about one file, worked out once per change of the lists. */
export interface FileFacts {
  file: LocalNode
  title: string
  label: string
  kind: FileKind
  /** The notes using the file that exist, oldest first. */
  notes: LocalNode[]
  parent: LocalNode | null
  used: boolean
  duplicate: boolean
}

export function fileFacts(files: readonly LocalNode[], usage: FileUsage, nodes: ReadonlyMap<string, LocalNode>): FileFacts[] {
  const dupes = duplicateIds(files)
  return files.map((file) => {
    const notes = usingNotes(file, usage, nodes)
    return {
      file,
      title: fileTitle(file),
      label: kindLabel(file),
      kind: fileKind(file),
      notes,
      parent: parentNote(file, notes, nodes),
      used: Object.prototype.hasOwnProperty.call(usage, file.id),
      duplicate: dupes.has(file.id),
    }
  })
}

export const LARGE_FILE = 5_242_880

export const CHIPS: ReadonlyArray<{ id: ChipId; label: string; empty: string }> = [
  { id: 'all', label: 'Все', empty: 'Файлов нет.' },
  { id: 'images', label: 'Картинки', empty: 'Картинок нет.' },
  { id: 'large', label: 'Крупные', empty: 'Файлов от 5 МБ нет.' },
  { id: 'dupes', label: 'Дубликаты', empty: 'Дубликатов нет: все файлы разные.' },
  { id: 'unsent', label: 'Не отправлены', empty: 'Все файлы уже отправлены на сервер.' },
  { id: 'unused', label: 'Без ссылок', empty: 'Все файлы используются в заметках.' },
  { id: 'vague', label: 'Невнятные имена', empty: 'Файлов с невнятными именами нет.' },
]

export function passesChip(facts: FileFacts, chip: ChipId): boolean {
  const { file } = facts
  switch (chip) {
    case 'images':
      return isPictureType(fileMime(file))
    case 'large':
      return (file.size ?? 0) >= LARGE_FILE
    case 'dupes':
      return facts.duplicate
    case 'unsent':
      return file.base_ts === null
    case 'unused':
      return !facts.used
    case 'vague':
      return isVagueName(facts.title)
    default:
      return true
  }
}

/** The search text as it is matched: trimmed and lower-cased. */
export function searchKey(query: string): string {
  return query.trim().toLowerCase()
}

export function matchesName(facts: FileFacts, key: string): boolean {
  const { file } = facts
  return `${file.name} ${facts.title} ${file.content ?? ''}`.toLowerCase().includes(key)
}

// ---- sorting

export const SORT_KEYS: ReadonlyArray<{ key: FilesSort; label: string }> = [
  { key: 'date', label: 'Дате добавления' },
  { key: 'name', label: 'Имени' },
  { key: 'size', label: 'Размеру' },
  { key: 'kind', label: 'Типу' },
  { key: 'links', label: 'Числу ссылок' },
  { key: 'note', label: 'Заметке' },
]

const SORT_TEXTS: Readonly<Record<FilesSort, [asc: string, desc: string]>> = {
  date: ['Дата, старые сверху', 'Дата, новые сверху'],
  name: ['Имя, А → Я', 'Имя, Я → А'],
  size: ['Размер, мелкие сверху', 'Размер, крупные сверху'],
  kind: ['Тип, А → Я', 'Тип, Я → А'],
  links: ['Ссылки, меньше сверху', 'Ссылки, больше сверху'],
  note: ['Заметка, А → Я', 'Заметка, Я → А'],
}

export function sortText(key: FilesSort, dir: SortDir): string {
  return SORT_TEXTS[key][dir === 'asc' ? 0 : 1]
}

export function defaultDir(key: FilesSort): SortDir {
  return key === 'date' || key === 'size' || key === 'links' ? 'desc' : 'asc'
}

/** The current key flips its direction; another key starts with its own default. */
export function chooseSort(current: FilesSort, dir: SortDir, chosen: FilesSort): { key: FilesSort; dir: SortDir } {
  if (chosen === current) return { key: chosen, dir: dir === 'asc' ? 'desc' : 'asc' }
  return { key: chosen, dir: defaultDir(chosen) }
}

export const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

function sortValue(facts: FileFacts, key: FilesSort): string | number {
  switch (key) {
    case 'date':
      return facts.file.created_timestamp
    case 'name':
      return facts.title
    case 'size':
      return facts.file.size ?? 0
    case 'kind':
      return facts.label
    case 'links':
      return facts.notes.length
    case 'note':
      return facts.parent?.name ?? ''
  }
}

export function sortFacts(list: readonly FileFacts[], key: FilesSort, dir: SortDir): FileFacts[] {
  const sign = dir === 'asc' ? 1 : -1
  const keyed = list.map((facts) => ({ facts, value: sortValue(facts, key) }))
  keyed.sort((a, b) => {
    const byKey = typeof a.value === 'number' && typeof b.value === 'number' ? a.value - b.value : collator.compare(String(a.value), String(b.value))
    return byKey * sign || collator.compare(a.facts.title, b.facts.title) || b.facts.file.created_timestamp - a.facts.file.created_timestamp
  })
  return keyed.map((k) => k.facts)
}

// ---- grouping

export const GROUPS: ReadonlyArray<{ id: GroupId; label: string }> = [
  { id: 'none', label: 'Без группировки' },
  { id: 'note', label: 'По заметке' },
  { id: 'kind', label: 'По типу' },
  { id: 'month', label: 'По месяцу' },
]

export interface FileGroup {
  key: string
  /** Empty for the single group without a heading. */
  label: string
  items: FileFacts[]
  size: number
  /** Set when grouped by kind. */
  kind: FileKind | null
}

function monthLabel(at: Date, now: Date): string {
  const name = monthNames[at.getMonth()]
  const label = name[0].toUpperCase() + name.slice(1)
  return at.getFullYear() === now.getFullYear() ? label : `${label} ${at.getFullYear()}`
}

export function groupFacts(sorted: readonly FileFacts[], group: GroupId, now: Date = new Date()): FileGroup[] {
  if (group === 'none') {
    return [{ key: '', label: '', items: [...sorted], size: totalSize(sorted), kind: null }]
  }
  const groups = new Map<string, FileGroup>()
  const order: number[] = []
  for (const facts of sorted) {
    let key: string
    let label: string
    let kind: FileKind | null = null
    let rank = 0
    if (group === 'note') {
      key = label = facts.parent?.name ?? 'Без заметки'
    } else if (group === 'kind') {
      key = kind = facts.kind
      label = KINDS[facts.kind].group
    } else {
      const at = new Date(facts.file.created_timestamp)
      key = `${at.getFullYear()}-${at.getMonth()}`
      label = monthLabel(at, now)
      rank = at.getFullYear() * 12 + at.getMonth()
    }
    let entry = groups.get(key)
    if (!entry) {
      entry = { key, label, items: [], size: 0, kind }
      groups.set(key, entry)
      order.push(rank)
    }
    entry.items.push(facts)
    entry.size += facts.file.size ?? 0
  }
  const list = [...groups.values()]
  if (group === 'kind') return list.sort((a, b) => b.size - a.size)
  if (group === 'month') {
    const ranks = new Map(list.map((g, i) => [g, order[i]]))
    return list.sort((a, b) => ranks.get(b)! - ranks.get(a)!)
  }
  return list
}

export function totalSize(list: readonly FileFacts[]): number {
  return list.reduce((sum, f) => sum + (f.file.size ?? 0), 0)
}

// ---- the storage bar

/** The server's share the bar is drawn against: a fixed figure, not the account's quota. */
export const SERVER_SHARE = 1024 ** 3

export interface KindTotal {
  kind: FileKind
  size: number
  count: number
}

export function kindTotals(list: readonly FileFacts[]): KindTotal[] {
  const totals = new Map<FileKind, KindTotal>()
  for (const facts of list) {
    const total = totals.get(facts.kind) ?? { kind: facts.kind, size: 0, count: 0 }
    total.size += facts.file.size ?? 0
    total.count++
    totals.set(facts.kind, total)
  }
  return [...totals.values()].sort((a, b) => b.size - a.size || b.count - a.count)
}

/** A segment's width in per cent of the bar: never thinner than 0.6 so small kinds stay visible. */
export function segmentWidth(size: number): number {
  return Math.max(0.6, (size / SERVER_SHARE) * 100)
}

export function usedPercent(size: number): number {
  return Math.round((size / SERVER_SHARE) * 100)
}

// ---- selection and renaming

/** Ids from the anchor to the clicked one in the shown order; only the clicked one when either is not shown. */
export function rangeIds(shown: readonly string[], anchor: string | null, clicked: string): string[] {
  const from = anchor === null ? -1 : shown.indexOf(anchor)
  const to = shown.indexOf(clicked)
  if (from < 0 || to < 0) return [clicked]
  return shown.slice(Math.min(from, to), Math.max(from, to) + 1)
}

const encoder = new TextEncoder()

/** The text cut to at most `bytes` bytes of UTF-8, never inside a character. */
export function utf8Cut(text: string, bytes: number): string {
  let used = 0
  let end = 0
  for (const ch of text) {
    const size = encoder.encode(ch).length
    if (used + size > bytes) break
    used += size
    end += ch.length
  }
  return text.slice(0, end)
}

export const NAME_LIMIT = 120
export const STORED_NAME_BYTES = 50

/** The patch a rename sends, or null when the draft changes nothing. */
export function renamePatch(draft: string, title: string): { name: string; content: string } | null {
  const full = Array.from(draft.trim().normalize('NFC')).slice(0, NAME_LIMIT).join('')
  if (!full || full === title) return null
  return { name: utf8Cut(full, STORED_NAME_BYTES), content: full }
}

const shortDate = new Intl.DateTimeFormat('ru', { day: 'numeric', month: 'short' })
const shortDateYear = new Intl.DateTimeFormat('ru', { day: 'numeric', month: 'short', year: 'numeric' })

/** "3 мая", with the year when it is not the current one. */
export function addedText(ms: number, now: Date = new Date()): string {
  const at = new Date(ms)
  return (at.getFullYear() === now.getFullYear() ? shortDate : shortDateYear).format(at)
}

/** A snippet split at its highlight markers (U+0001 starts a highlight, U+0002 ends it). */
export function snippetParts(snippet: string): Array<{ text: string; mark: boolean }> {
  const parts: Array<{ text: string; mark: boolean }> = []
  let mark = false
  let text = ''
  for (const ch of snippet) {
    if (ch === '\u0001' || ch === '\u0002') {
      if (text) parts.push({ text, mark })
      text = ''
      mark = ch === '\u0001'
    } else text += ch
  }
  if (text) parts.push({ text, mark })
  return parts
}
