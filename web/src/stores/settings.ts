// The interface settings: the user's choices kept in the page's storage, one record per profile
// (server accounts share one, the local storage has its own), read field by field and written back
// whole after each change. Storage that cannot be read or written is never reported: the settings
// stay in memory as they are.
import { reactive } from 'vue'
import { api } from '../api'
import { isPlainObject } from '../lib/board'
import { failureText, rawText } from '../lib/hostErrors'
import {
  normalizeFavorites,
  normalizeSharedFavorites,
  normalizeNoteWidths,
  normalizeRecents,
  pushRecent,
  remapIdList,
  remapRecents,
  renameWidthKey,
  noteWidthOf as widthIn,
  setNoteWidth,
  type IdPairs,
  type NoteWidth,
  type RecentEntry,
} from '../lib/lists'
import { parseHexColor } from '../lib/colors'
import { accentPresetIds, normalizeLook, type Look, type Theme } from '../lib/look'
import type { FilesSort } from '../lib/fileList'
import type { TreeSort } from '../lib/rules'

export const SERVER_KEY = 'velmar:ui'
export const LOCAL_KEY = 'velmar:ui:local'
export const LOCAL_COMMANDS_KEY = 'velmar:recent-commands:local'

export type { Theme }
export type { FilesSort }
export type SettingsGroup = 'look' | 'notes' | 'recents' | 'widths'

export interface SyncPrefs {
  on: boolean
  groups: Record<SettingsGroup, boolean>
  at: Record<SettingsGroup, number>
  seen: Record<SettingsGroup, string>
}

export interface UiSettings {
  theme: Theme
  mode: string
  sidebar: number
  collapsed: boolean
  sort: TreeSort
  folderView: 'list' | 'board'
  accent: string
  customAccent: string
  look: Look
  syncEvery: number
  autoBackup: boolean
  favorites: Record<string, string[]>
  /** Favourites of nodes shared with a user: `sharedFavoritesKey` → node id → mark. */
  sharedFavorites: Record<string, Record<string, number>>
  syncPrefs: SyncPrefs
  noteWidth: Record<string, NoteWidth>
  recents: Record<string, RecentEntry[]>
  recentsShow: boolean
  recentsLimit: number
  recentsClear: boolean
  lockAfter: number
  lockOnWake: boolean
  lockOnHide: boolean
  lockAtStart: boolean
  lockBio: boolean
  tint: boolean
  lockWall: string
  filesView: 'table' | 'tiles'
  filesSort: FilesSort
  filesDir: 'asc' | 'desc'
  filesGroup: 'none' | 'note' | 'kind' | 'month'
  filesTile: number
  toc: boolean
  live: boolean
  locked: Record<string, true>
  calendar: boolean
  // Never stored: they describe the current screen only.
  focusTitle: boolean
  query: string
  tagFilter: string[]
}

const TRANSIENT = ['focusTitle', 'query', 'tagFilter'] as const

export const settingsGroups: Readonly<Record<SettingsGroup, readonly (keyof UiSettings)[]>> = {
  look: ['theme', 'accent', 'customAccent', 'look', 'tint'],
  notes: ['sort', 'folderView', 'toc', 'live', 'calendar'],
  recents: ['recentsShow', 'recentsLimit', 'recentsClear', 'filesView', 'filesSort', 'filesDir', 'filesGroup', 'filesTile'],
  widths: ['noteWidth'],
}
const GROUP_IDS = Object.keys(settingsGroups) as SettingsGroup[]

export const syncChoices: ReadonlyArray<{ seconds: number; label: string }> = [
  { seconds: 30, label: 'Каждые 30 секунд' },
  { seconds: 60, label: 'Каждую минуту' },
  { seconds: 300, label: 'Каждые 5 минут' },
  { seconds: 900, label: 'Каждые 15 минут' },
  { seconds: 0, label: 'Только вручную' },
]

export const AUTO_BACKUP = { everyHours: 24, keep: 7 } as const
const BACKUP_RETRY_MS = 3_600_000

export { accentPresetIds }
export const lockWallIds = ['night', 'beams', 'waves', 'dawn', 'stars', 'sunset', 'fog', 'storm', 'cove', 'shore', 'aurora', 'dusk'] as const
const LOCK_AFTER_CHOICES = [0, 1, 5, 15, 30]
const FILES_SORTS: readonly FilesSort[] = ['date', 'name', 'size', 'kind', 'links', 'note']
const TREE_SORTS: readonly TreeSort[] = ['manual', 'name', 'updated', 'created']
export const SIDEBAR_MIN = 220
export const SIDEBAR_MAX = 420
const LOCKED_ID_MAX = 80

/** The parsed record of a key; anything unreadable is an empty record. */
export function readStored(key: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? '{}')
    return isPlainObject(value) ? value : {}
  } catch {
    return {}
  }
}

function hasKey(key: string): boolean {
  try {
    return localStorage.getItem(key) !== null
  } catch {
    return false
  }
}

function writeStored(key: string, record: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(record))
  } catch {
    // unwritable storage keeps the settings in memory
  }
}

function removeStored(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    // nothing to report
  }
}

/** The one colour reader, under the name the settings file reader knows. */
export const hexColor = parseHexColor

export function clampSidebar(width: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)))
}

function oneOf<T>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback
}

/** Most flags are on unless stored as false; the few that are off need a stored true. */
const unlessFalse = (value: unknown) => value !== false
const onlyTrue = (value: unknown) => value === true

function normalizeSyncPrefs(value: unknown): SyncPrefs {
  const r = isPlainObject(value) ? value : {}
  const part = (name: string) => (isPlainObject(r[name]) ? (r[name] as Record<string, unknown>) : {})
  const groups = part('groups')
  const at = part('at')
  const seen = part('seen')
  const each = <T>(read: (g: SettingsGroup) => T) => Object.fromEntries(GROUP_IDS.map((g) => [g, read(g)])) as Record<SettingsGroup, T>
  return {
    on: r.on === true,
    groups: each((g) => groups[g] !== false),
    at: each((g) => (typeof at[g] === 'number' && Number.isFinite(at[g]) ? (at[g] as number) : 0)),
    seen: each((g) => (typeof seen[g] === 'string' ? (seen[g] as string) : '')),
  }
}

function normalizeLocked(value: unknown): Record<string, true> {
  if (!isPlainObject(value)) return {}
  const locked: Record<string, true> = {}
  for (const [id, on] of Object.entries(value)) if (on === true && id.length < LOCKED_ID_MAX) locked[id] = true
  return locked
}

/** The full settings from any stored record, each field falling back to its default alone. */
export function normalizeSettings(r: Record<string, unknown>): UiSettings {
  const grey = r.accent === 'grey'
  const accent = grey ? 'custom' : oneOf<string>(r.accent, ['custom', ...accentPresetIds], 'teal')
  const sidebar = typeof r.sidebar === 'number' && Number.isFinite(r.sidebar) && r.sidebar !== 0 ? clampSidebar(r.sidebar) : 288
  const tile = typeof r.filesTile === 'number' && r.filesTile >= 120 && r.filesTile <= 280 ? r.filesTile : 180
  return {
    theme: oneOf<Theme>(r.theme, ['system', 'light', 'dark'], 'system'),
    mode: 'edit',
    sidebar,
    collapsed: onlyTrue(r.collapsed),
    sort: oneOf(r.sort, TREE_SORTS, 'manual'),
    folderView: r.folderView === 'board' ? 'board' : 'list',
    accent,
    customAccent: grey ? '#666666' : (hexColor(r.customAccent) ?? '#7c3aed'),
    look: normalizeLook(r.look),
    syncEvery: oneOf(
      r.syncEvery,
      syncChoices.map((c) => c.seconds),
      60,
    ),
    autoBackup: unlessFalse(r.autoBackup),
    favorites: normalizeFavorites(r.favorites),
    sharedFavorites: normalizeSharedFavorites(r.sharedFavorites),
    syncPrefs: normalizeSyncPrefs(r.syncPrefs),
    noteWidth: normalizeNoteWidths(r.noteWidth),
    recents: normalizeRecents(r.recents),
    recentsShow: unlessFalse(r.recentsShow),
    recentsLimit: oneOf(r.recentsLimit, [5, 10, 20], 5),
    recentsClear: unlessFalse(r.recentsClear),
    lockAfter: oneOf(r.lockAfter, LOCK_AFTER_CHOICES, 5),
    lockOnWake: unlessFalse(r.lockOnWake),
    lockOnHide: onlyTrue(r.lockOnHide),
    lockAtStart: unlessFalse(r.lockAtStart),
    lockBio: unlessFalse(r.lockBio),
    tint: onlyTrue(r.tint),
    lockWall: oneOf<string>(r.lockWall, lockWallIds, 'night'),
    filesView: r.filesView === 'tiles' ? 'tiles' : 'table',
    filesSort: oneOf(r.filesSort, FILES_SORTS, 'date'),
    filesDir: r.filesDir === 'asc' ? 'asc' : 'desc',
    filesGroup: oneOf(r.filesGroup, ['none', 'note', 'kind', 'month'] as const, 'none'),
    filesTile: tile,
    toc: unlessFalse(r.toc),
    live: unlessFalse(r.live),
    locked: normalizeLocked(r.locked),
    calendar: unlessFalse(r.calendar),
    focusTitle: false,
    query: '',
    tagFilter: [],
  }
}

let currentKey = SERVER_KEY

export const uiSettings = reactive<UiSettings>(normalizeSettings(readStored(SERVER_KEY)))

/** The stored fields, in the table's order; the transient ones stay out. */
export function storedRecord(): Record<string, unknown> {
  const record: Record<string, unknown> = JSON.parse(JSON.stringify(uiSettings))
  for (const key of TRANSIENT) delete record[key]
  return record
}

export function saveSettings(): void {
  writeStored(currentKey, storedRecord())
}

/** Runs whenever the appearance must follow the settings again; the appearance module hooks in. */
const appearanceHooks: Array<() => void> = []
export function onProfileSwitch(hook: () => void): void {
  appearanceHooks.push(hook)
}

function applyAppearanceHooks(): void {
  for (const hook of appearanceHooks) hook()
}

export function isLocalProfile(): boolean {
  return currentKey === LOCAL_KEY
}

function replaceSettings(record: Record<string, unknown>): void {
  Object.assign(uiSettings, normalizeSettings(record))
}

const lookOnly = () => ({ theme: uiSettings.theme, accent: uiSettings.accent, customAccent: uiSettings.customAccent })

export function switchProfile(local: boolean): void {
  const key = local ? LOCAL_KEY : SERVER_KEY
  if (key === currentKey) return
  const existed = hasKey(key)
  const record = existed ? readStored(key) : lookOnly()
  currentKey = key
  replaceSettings(record)
  applyAppearanceHooks()
  if (!existed) saveSettings()
}

/** Forgets the local storage's settings; a current local profile starts over with the look kept. */
export function clearLocalProfile(): void {
  removeStored(LOCAL_KEY)
  removeStored(LOCAL_COMMANDS_KEY)
  if (!isLocalProfile()) return
  replaceSettings(lookOnly())
  applyAppearanceHooks()
  saveSettings()
}

const CARRIED_LOOK = ['theme', 'accent', 'customAccent', 'look', 'tint', 'noteWidth', 'toc', 'live'] as const

/** Hands the local storage's favourites (and, when asked, its look) to the server profile's stored record. */
export function carryLocalSettings(profileKey: string, ids: readonly string[], withLook: boolean): void {
  try {
    const record = readStored(SERVER_KEY)
    const favorites = isPlainObject(record.favorites) ? { ...record.favorites } : {}
    const existing = Array.isArray(favorites[profileKey]) ? (favorites[profileKey] as unknown[]) : []
    favorites[profileKey] = [...new Set([...existing, ...ids])]
    record.favorites = favorites
    if (withLook) {
      const local = readStored(LOCAL_KEY)
      for (const key of CARRIED_LOOK) if (local[key] !== undefined) record[key] = local[key]
    }
    writeStored(SERVER_KEY, record)
    if (!isLocalProfile()) {
      const screen = { mode: uiSettings.mode, focusTitle: uiSettings.focusTitle, query: uiSettings.query, tagFilter: uiSettings.tagFilter }
      replaceSettings(record)
      Object.assign(uiSettings, screen)
    }
  } catch {
    // the hand-over is a convenience: nothing is lost when it cannot be written
  }
}

export function localFavorites(): string[] {
  return normalizeFavorites(readStored(LOCAL_KEY).favorites).local ?? []
}

export function isNoteLocked(id: string): boolean {
  return uiSettings.locked[id] === true
}

export function toggleNoteLocked(id: string): void {
  const locked = { ...uiSettings.locked }
  if (locked[id]) delete locked[id]
  else if (id.length < LOCKED_ID_MAX) locked[id] = true
  uiSettings.locked = locked
  saveSettings()
}

export function setLive(on: boolean): void {
  uiSettings.live = on
  saveSettings()
}

export function setToc(on: boolean): void {
  uiSettings.toc = on
  saveSettings()
}

/** The title takes the focus once, when a new note opens; never stored. */
export function clearFocusTitle(): void {
  uiSettings.focusTitle = false
}

export function resetMode(): void {
  uiSettings.mode = 'edit'
}

/** Sets stored fields, each normalised as when it is read; the transient ones are taken as given. */
export function updateSettings(patch: Partial<UiSettings>): void {
  const normal = normalizeSettings(patch as Record<string, unknown>)
  for (const key of Object.keys(patch) as (keyof UiSettings)[]) {
    const value = key === 'mode' || (TRANSIENT as readonly string[]).includes(key) ? patch[key] : normal[key]
    ;(uiSettings as Record<string, unknown>)[key] = value
  }
  saveSettings()
}

export function setSidebar(width: number): void {
  uiSettings.sidebar = clampSidebar(width)
  saveSettings()
}

export function toggleSidebar(): void {
  uiSettings.collapsed = !uiSettings.collapsed
  saveSettings()
}

export function setSyncEvery(seconds: number): void {
  uiSettings.syncEvery = oneOf(
    seconds,
    syncChoices.map((c) => c.seconds),
    uiSettings.syncEvery,
  )
  saveSettings()
  api.setSyncInterval(uiSettings.syncEvery).catch(() => {})
}

/** The automatic backup's last failure (the host's words and when), kept until a backup lands.
 * The window tells it once: the hourly retries that fail again stay quiet, even after the notice
 * was closed, and only a backup that lands and then fails tells it anew. */
export const backupFailure = reactive({ error: '', at: 0, noticeClosed: false })

/** What the window says of the last failed automatic backup, with when it failed if given. */
export function backupFailureText(when = ''): string {
  return failureText(`Автоматическая копия базы не сохранилась${when ? ` (${when})` : ''}`, backupFailure.error)
}

export async function autoBackup(): Promise<void> {
  if (!uiSettings.autoBackup) return
  try {
    await api.backupAuto(AUTO_BACKUP.everyHours, AUTO_BACKUP.keep)
    Object.assign(backupFailure, { error: '', at: 0, noticeClosed: false })
  } catch (e) {
    Object.assign(backupFailure, { error: rawText(e), at: Date.now() })
  }
}

let backupTimer: ReturnType<typeof setInterval> | null = null

/** Sends the sync interval to the host and runs the automatic backup now and every hour. */
export function startSyncTimers(): void {
  api.setSyncInterval(uiSettings.syncEvery).catch(() => {})
  void autoBackup()
  stopSyncTimers()
  backupTimer = setInterval(() => void autoBackup(), BACKUP_RETRY_MS)
}

export function stopSyncTimers(): void {
  if (backupTimer) clearInterval(backupTimer)
  backupTimer = null
}

/** Takes the group's fields present in the values, each normalised as when read. */
export function applyGroup(group: SettingsGroup, values: Record<string, unknown>): void {
  const normal = normalizeSettings(values)
  for (const key of settingsGroups[group]) {
    if (key in values) (uiSettings as Record<string, unknown>)[key] = normal[key]
  }
  applyAppearanceHooks()
  saveSettings()
}

/** A deep copy of the group's current values; a missing value is null. */
export function readGroup(group: SettingsGroup): Record<string, unknown> {
  return Object.fromEntries(settingsGroups[group].map((key) => [key, JSON.parse(JSON.stringify(uiSettings[key] ?? null))]))
}

// ---- the per-profile lists (favourites of the older kind, recent notes) and note widths

export function recordRecent(profileKey: string, id: string, at = Date.now()): void {
  uiSettings.recents = { ...uiSettings.recents, [profileKey]: pushRecent(uiSettings.recents[profileKey] ?? [], id, at) }
  saveSettings()
}

export function forgetRecents(profileKey: string): void {
  if (!(profileKey in uiSettings.recents)) return
  const recents = { ...uiSettings.recents }
  delete recents[profileKey]
  uiSettings.recents = recents
  saveSettings()
}

/** The older favourites list of a profile without the given ids; an emptied list goes. */
export function dropOlderFavorites(profileKey: string, ids: readonly string[]): void {
  const list = uiSettings.favorites[profileKey]
  if (!list) return
  const rest = list.filter((id) => !ids.includes(id))
  const favorites = { ...uiSettings.favorites }
  if (rest.length) favorites[profileKey] = rest
  else delete favorites[profileKey]
  uiSettings.favorites = favorites
  saveSettings()
}

/** The key of one user's favourites of shared nodes: the profile holds every account of a server. */
export function sharedFavoritesKey(profileKey: string, userId: string): string {
  return `${profileKey} ${userId}`
}

/** Sets (a mark) or removes (null) a favourite of a node shared with the user. */
export function setSharedFavorite(key: string, id: string, mark: number | null): void {
  const marks = { ...(uiSettings.sharedFavorites[key] ?? {}) }
  if (mark === null) delete marks[id]
  else marks[id] = mark
  const all = { ...uiSettings.sharedFavorites }
  if (Object.keys(marks).length) all[key] = marks
  else delete all[key]
  uiSettings.sharedFavorites = normalizeSharedFavorites(all)
  saveSettings()
}

export function toggleOlderFavorite(profileKey: string, id: string): void {
  const list = uiSettings.favorites[profileKey] ?? []
  if (list.includes(id)) return dropOlderFavorites(profileKey, [id])
  uiSettings.favorites = { ...uiSettings.favorites, [profileKey]: [...list, id] }
  saveSettings()
}

export function noteWidthOf(id: string): NoteWidth {
  return widthIn(uiSettings.noteWidth, id, uiSettings.look.measure)
}

export function setNoteWidthOf(id: string, width: NoteWidth): void {
  uiSettings.noteWidth = setNoteWidth(uiSettings.noteWidth, id, width, uiSettings.look.measure)
  saveSettings()
}

/** Moves replaced ids in every profile's lists and the width map. */
export function remapSettingsIds(pairs: IdPairs): void {
  const favorites = Object.fromEntries(Object.entries(uiSettings.favorites).map(([key, ids]) => [key, remapIdList(ids, pairs)]))
  if (JSON.stringify(favorites) !== JSON.stringify(uiSettings.favorites)) {
    uiSettings.favorites = favorites
    saveSettings()
  }
  const recents = Object.fromEntries(Object.entries(uiSettings.recents).map(([key, list]) => [key, remapRecents(list, pairs)]))
  if (JSON.stringify(recents) !== JSON.stringify(uiSettings.recents)) {
    uiSettings.recents = recents
    saveSettings()
  }
  let widths = uiSettings.noteWidth
  for (const [from, to] of pairs) if (from && to && from !== to) widths = renameWidthKey(widths, from, to)
  if (JSON.stringify(widths) !== JSON.stringify(uiSettings.noteWidth)) {
    uiSettings.noteWidth = widths
    saveSettings()
  }
}

/** Only for tests: back to the server profile as read from the storage. */
export function reloadSettingsForTests(): void {
  currentKey = SERVER_KEY
  stopSyncTimers()
  replaceSettings(readStored(SERVER_KEY))
}
