// Settings shared between the computers of one account travel in the metadata of one workspace:
//   metadata.settings.groups[<group>] = { at: ms since 1970, by: computer name, v: { key: value } }
// Everything else in that metadata belongs to others and is kept as it is.
import { ROLE } from '../api/constants'
import type { LocalNode } from '../api/types'
import { isPlainObject } from './board'
import { monthGenitive } from './time'

export interface SettingsEntry {
  at: number
  by: string
  v: Record<string, unknown>
}

/** The group entries the server holds; an entry without a numeric time or an object of values is none. */
export function serverSettingsGroups(metadata: unknown): Record<string, SettingsEntry> {
  const settings = isPlainObject(metadata) ? metadata.settings : undefined
  const groups = isPlainObject(settings) ? settings.groups : undefined
  const read: Record<string, SettingsEntry> = {}
  if (!isPlainObject(groups)) return read
  for (const [group, entry] of Object.entries(groups)) {
    if (!isPlainObject(entry) || typeof entry.at !== 'number' || !Number.isFinite(entry.at) || !isPlainObject(entry.v)) continue
    // defineProperty keeps a group named "__proto__" a plain member.
    Object.defineProperty(read, group, {
      value: { at: entry.at, by: typeof entry.by === 'string' ? entry.by : '', v: entry.v },
      enumerable: true,
      writable: true,
      configurable: true,
    })
  }
  return read
}

/** New metadata: the other members kept, `settings` rebuilt with its groups, the written ones replaced. */
export function mergeSettingsGroups(metadata: unknown, entries: Readonly<Record<string, SettingsEntry>>): Record<string, unknown> {
  const base = isPlainObject(metadata) ? metadata : {}
  const settings = isPlainObject(base.settings) ? base.settings : {}
  const groups = isPlainObject(settings.groups) ? settings.groups : {}
  return { ...base, settings: { groups: { ...groups, ...entries } } }
}

/**
 * The workspace that carries the settings: the earliest of this user's own workspaces (own id, or
 * none yet because it was made here and never synced). Workspaces others share with the user are
 * never taken: writing there would hand this user's settings to them.
 */
export function settingsNodeOf(nodes: readonly LocalNode[], ownId: string | null): LocalNode | null {
  let best: LocalNode | null = null
  for (const n of nodes) {
    if (n.role !== ROLE.workspace || n.deleted) continue
    if (n.user_id !== '' && n.user_id !== ownId) continue
    if (!best || n.created_timestamp < best.created_timestamp || (n.created_timestamp === best.created_timestamp && n.id < best.id)) best = n
  }
  return best
}

/** The computer's name after the page's platform, until the host tells its own. */
export function platformLabel(platform: string): string {
  if (platform.includes('Mac')) return 'Mac'
  if (platform.includes('Win')) return 'Windows'
  return 'Linux'
}

/** "сегодня в 09:05" or "3 марта в 12:00". */
export function syncedWhenText(ms: number, reference: number = Date.now()): string {
  const d = new Date(ms)
  const clock = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
  const r = new Date(reference)
  const today = d.getFullYear() === r.getFullYear() && d.getMonth() === r.getMonth() && d.getDate() === r.getDate()
  return today ? `сегодня в ${clock}` : `${d.getDate()} ${monthGenitive[d.getMonth()]} в ${clock}`
}
