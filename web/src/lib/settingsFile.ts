// The appearance carried between computers as a small JSON file. A file is outside input: every
// check runs before anything is applied, and only known members are taken, each normalised.
import { isPlainObject } from './board'
import { parseHexColor as hexColor } from './colors'
import { accentPresetIds, normalizeLook, type Look, type Theme } from './look'

export const SETTINGS_FORMAT = 'velmar-settings'
const FORMER_FORMAT = 'corvindale-desktop-settings'
const THEMES: readonly string[] = ['system', 'light', 'dark']

export interface LoadedSettings {
  look: Look
  theme?: Theme
  accent?: string
  accentCustom?: string
}

export type SettingsFileResult = { ok: true; settings: LoadedSettings } | { ok: false; message: string }

export function settingsFileText(theme: Theme, accent: string, customAccent: string, look: Look): string {
  const record: Record<string, unknown> = { format: SETTINGS_FORMAT, version: 1, theme, accent }
  const colour = hexColor(customAccent)
  if (accent === 'custom' && colour) record.accentCustom = colour
  record.look = look
  return JSON.stringify(record, null, 2) + '\n'
}

export function readSettingsFile(text: string): SettingsFileResult {
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return { ok: false, message: 'Это не файл настроек: не удаётся прочитать JSON.' }
  }
  const r = isPlainObject(parsed) ? parsed : {}
  if (r.format !== SETTINGS_FORMAT && r.format !== FORMER_FORMAT) return { ok: false, message: 'Это не файл настроек Velmar.' }
  const settings: LoadedSettings = { look: normalizeLook(r.look) }
  if (typeof r.theme === 'string' && THEMES.includes(r.theme)) settings.theme = r.theme as Theme
  if (typeof r.accent === 'string' && (accentPresetIds as readonly string[]).includes(r.accent)) settings.accent = r.accent
  else if (r.accent === 'grey') Object.assign(settings, { accent: 'custom', accentCustom: '#666666' })
  else if (r.accent === 'custom') {
    const colour = hexColor(r.accentCustom)
    if (colour) Object.assign(settings, { accent: 'custom', accentCustom: colour })
  }
  return { ok: true, settings }
}
