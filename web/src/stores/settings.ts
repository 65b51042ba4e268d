// The interface settings: the user's choices kept in the page's storage, one record per profile
// (server accounts share one, the local storage has its own), written back whole after each change.
import { reactive } from 'vue'
import { api } from '../api'

export const SERVER_KEY = 'velmar:ui'
export const LOCAL_KEY = 'velmar:ui:local'

export type Theme = 'system' | 'light' | 'dark'

export interface UiSettings {
  theme: Theme
  accent: string
  customAccent: string
  sidebar: number
  collapsed: boolean
  syncEvery: number
  lockAtStart: boolean
  lockAfter: number
  lockOnWake: boolean
  lockOnHide: boolean
}

const SYNC_CHOICES = [30, 60, 300, 900, 0]
const LOCK_AFTER_CHOICES = [0, 1, 5, 15, 30]
export const SIDEBAR_MIN = 220
export const SIDEBAR_MAX = 420

/** The parsed record of a key; anything unreadable is an empty record. */
export function readStored(key: string): Record<string, unknown> {
  try {
    const value = JSON.parse(localStorage.getItem(key) ?? '{}')
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {}
  } catch {
    return {}
  }
}

function hexColor(value: unknown): string | null {
  if (typeof value !== 'string') return null
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim())
  if (!m) return null
  const digits = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1]
  return '#' + digits.toLowerCase()
}

export function clampSidebar(width: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)))
}

/** The full settings from any stored record, each field falling back to its default alone. */
export function normalizeSettings(r: Record<string, unknown>): UiSettings {
  const grey = r.accent === 'grey'
  const sidebar = typeof r.sidebar === 'number' && Number.isFinite(r.sidebar) && r.sidebar !== 0 ? clampSidebar(r.sidebar) : 288
  return {
    theme: r.theme === 'light' || r.theme === 'dark' ? r.theme : 'system',
    accent: grey ? 'custom' : typeof r.accent === 'string' && r.accent ? r.accent : 'teal',
    customAccent: grey ? '#666666' : (hexColor(r.customAccent) ?? '#7c3aed'),
    sidebar,
    collapsed: r.collapsed === true,
    syncEvery: SYNC_CHOICES.includes(r.syncEvery as number) ? (r.syncEvery as number) : 60,
    lockAtStart: r.lockAtStart !== false,
    lockAfter: LOCK_AFTER_CHOICES.includes(r.lockAfter as number) ? (r.lockAfter as number) : 5,
    lockOnWake: r.lockOnWake !== false,
    lockOnHide: r.lockOnHide === true,
  }
}

let currentKey = SERVER_KEY
/** Fields of the stored record this module does not know yet; written back untouched. */
let unknownFields: Record<string, unknown> = {}

function splitRecord(record: Record<string, unknown>): UiSettings {
  const known = normalizeSettings(record)
  unknownFields = Object.fromEntries(Object.entries(record).filter(([k]) => !(k in known)))
  return known
}

export const uiSettings = reactive<UiSettings>(splitRecord(readStored(SERVER_KEY)))

/** Runs after each profile switch; the appearance module hooks itself in. */
const afterSwitch: Array<() => void> = []
export function onProfileSwitch(hook: () => void): void {
  afterSwitch.push(hook)
}

export function saveSettings(): void {
  try {
    localStorage.setItem(currentKey, JSON.stringify({ ...unknownFields, ...uiSettings }))
  } catch {
    // unwritable storage keeps the settings in memory
  }
}

export function isLocalProfile(): boolean {
  return currentKey === LOCAL_KEY
}

export function switchProfile(local: boolean): void {
  const key = local ? LOCAL_KEY : SERVER_KEY
  if (key === currentKey) return
  let existed = false
  try {
    existed = localStorage.getItem(key) !== null
  } catch {
    existed = false
  }
  const record = existed
    ? readStored(key)
    : { theme: uiSettings.theme, accent: uiSettings.accent, customAccent: uiSettings.customAccent }
  currentKey = key
  Object.assign(uiSettings, splitRecord(record))
  for (const hook of afterSwitch) hook()
  if (!existed) saveSettings()
}

export function setSidebar(width: number): void {
  uiSettings.sidebar = clampSidebar(width)
  saveSettings()
}

export function toggleSidebar(): void {
  uiSettings.collapsed = !uiSettings.collapsed
  saveSettings()
}

/** Sends the sync interval to the host; the backup timer joins it with the backups. */
export function startSyncTimers(): void {
  api.setSyncInterval(uiSettings.syncEvery).catch(() => {})
}

/** Only for tests: back to the server profile as read from the storage. */
export function reloadSettingsForTests(): void {
  currentKey = SERVER_KEY
  Object.assign(uiSettings, splitRecord(readStored(SERVER_KEY)))
}
