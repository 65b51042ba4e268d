// The look of the page: theme, accent, tint and the `look` record applied to the root element as
// attributes and custom properties, which the stylesheet's theme variables read; and the setters
// that change them. The host learns the theme; the dock icon and the accent code theme follow the
// light accent colour, and are rebuilt only when that colour changes.
import { ref } from 'vue'
import { api } from '../api'
import { setZoom } from '../api/shell'
import { deriveAccentCodeTheme, codeThemeCss } from '../lib/codeThemes'
import { darkAccent, parseHexColor, textOnAccent } from '../lib/colors'
import { sendDockIcons } from '../lib/dockIcon'
import { loadFont, stackOf } from '../lib/fonts'
import { lookDefaults, type Look } from '../lib/look'
import { onProfileSwitch, saveSettings, uiSettings, type Theme } from './settings'

export interface AccentPreset {
  id: string
  label: string
  light: string
  dark: string
}

export const ACCENT_PRESETS: readonly AccentPreset[] = [
  { id: 'blue', label: 'Синий', light: '#0d62d9', dark: '#699ee7' },
  { id: 'red', label: 'Красный', light: '#de2045', dark: '#eb758c' },
  { id: 'green', label: 'Зелёный', light: '#1b8f5a', dark: '#72ba99' },
  { id: 'yellow', label: 'Жёлтый', light: '#ffc008', dark: '#ffd866' },
  { id: 'orange', label: 'Оранжевый', light: '#f97301', dark: '#fba862' },
  { id: 'purple', label: 'Фиолетовый', light: '#6024ec', dark: '#9c77f3' },
  { id: 'pink', label: 'Розовый', light: '#ff1f4f', dark: '#ff7492' },
  { id: 'teal', label: 'Бирюзовый', light: '#02aeb6', dark: '#62cdd2' },
]

export const SUGGESTED_ACCENTS = ['#7c3aed', '#a21caf', '#0369a1', '#15803d', '#b45309', '#be123c', '#475569'] as const

/** The stylesheet's own accent: teal sets no overrides. */
export const BUILT_IN_ACCENT = '#02aeb6'

// ---- the effective appearance

const DARK_QUERY = '(prefers-color-scheme: dark)'
const media = typeof matchMedia === 'function' ? matchMedia(DARK_QUERY) : null
// Without media queries the page counts as dark, as the look was designed.
const systemDark = ref(media ? media.matches : true)
media?.addEventListener?.('change', (e) => (systemDark.value = e.matches))

/** Live: reading it in a computed or a template follows the system's changes. */
export function isDark(): boolean {
  if (uiSettings.theme === 'dark') return true
  if (uiSettings.theme === 'light') return false
  return systemDark.value
}

/** The light and dark accent colours in force; null for teal and unknown ids. */
export function accentPair(accent = uiSettings.accent, custom = uiSettings.customAccent): { light: string; dark: string } | null {
  if (accent === 'custom') return { light: custom, dark: darkAccent(custom) }
  const preset = ACCENT_PRESETS.find((p) => p.id === accent)
  return preset && preset.id !== 'teal' ? { light: preset.light, dark: preset.dark } : null
}

const ACCENT_VARS = ['--accent-l', '--accent-d', '--on-accent-l', '--on-accent-d'] as const

export function applyAppearance(root: HTMLElement = document.documentElement): void {
  const pair = accentPair()
  if (pair) {
    const values = [pair.light, pair.dark, textOnAccent(pair.light), textOnAccent(pair.dark)]
    ACCENT_VARS.forEach((name, i) => root.style.setProperty(name, values[i]))
  } else for (const name of ACCENT_VARS) root.style.removeProperty(name)
  applyLook(uiSettings.look, root)
  root.toggleAttribute('data-tint', uiSettings.tint)
  if (uiSettings.theme === 'system') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', uiSettings.theme)
  api.setAppTheme(uiSettings.theme).catch(() => {})
}

// ---- the look record

let accentSeen: string | null = null
let zoomApplied = 100

function refreshAccentArt(accent: string): void {
  accentSeen = accent
  deriveAccentCodeTheme(accent)
  sendDockIcons(accent)
  let sheet = document.getElementById('syntax-themes')
  if (!sheet) {
    sheet = document.createElement('style')
    sheet.id = 'syntax-themes'
    document.head.appendChild(sheet)
  }
  sheet.textContent = codeThemeCss()
}

export function applyLook(look: Look, root: HTMLElement = document.documentElement): void {
  const accent = root.style.getPropertyValue('--accent-l').trim() || BUILT_IN_ACCENT
  if (accent !== accentSeen) refreshAccentArt(accent)

  const compact = look.density === 'compact'
  const vars: Record<string, string> = {
    '--read': stackOf(look.readFont, 'literata'),
    '--ui': stackOf(look.uiFont, 'ibm-plex-sans'),
    '--code': stackOf(look.codeFont, 'jetbrains-mono'),
    '--mono': stackOf(look.editorFont, 'fira-code'),
    '--prose-size': `${look.readSize}px`,
    '--code-size': `${look.codeSize}px`,
    '--mono-size': `${look.codeSize + 0.5}px`,
    '--prose-leading': String(look.leading),
    '--prose-measure': look.measure >= 110 ? 'none' : `${look.measure}ch`,
    '--code-lig': look.ligatures ? 'normal' : 'none',
    '--code-ws': look.wrapCode ? 'pre-wrap' : 'pre',
    '--row-h': compact ? '24px' : '30px',
    '--row-indent': compact ? '12px' : '14px',
  }
  for (const [name, value] of Object.entries(vars)) root.style.setProperty(name, value)

  root.toggleAttribute('data-lines', look.lineNumbers)
  root.toggleAttribute('data-wrap', look.wrapCode)
  root.toggleAttribute('data-dark-blocks', look.darkBlocks)
  if (look.codeHead === 'hover') root.setAttribute('data-head', 'hover')
  else root.removeAttribute('data-head')
  if (look.syntax === 'velmar') root.removeAttribute('data-code')
  else root.setAttribute('data-code', look.syntax)

  for (const id of new Set([look.readFont, look.uiFont, look.codeFont, look.editorFont])) void loadFont(id)

  if (look.zoom !== zoomApplied) {
    zoomApplied = look.zoom
    setZoom(look.zoom / 100).catch(() => {})
  }
}

// ---- the setters

export function setTheme(theme: Theme): void {
  uiSettings.theme = theme
  applyAppearance()
  saveSettings()
}

export function setAccent(id: string): void {
  uiSettings.accent = id
  applyAppearance()
  saveSettings()
}

/** An invalid colour changes nothing; `save` false lets a drag apply without writing each step. */
export function setCustomAccent(colour: string, save = true): void {
  const parsed = parseHexColor(colour)
  if (!parsed) return
  uiSettings.customAccent = parsed
  uiSettings.accent = 'custom'
  applyAppearance()
  if (save) saveSettings()
}

export function updateLook(fields: Partial<Look>): void {
  uiSettings.look = { ...uiSettings.look, ...fields }
  applyLook(uiSettings.look)
  saveSettings()
}

export function setTint(on: boolean): void {
  uiSettings.tint = on
  document.documentElement.toggleAttribute('data-tint', on)
  saveSettings()
}

/** Every look field back to its default and the tint off; theme and accent stay. */
export function resetLook(): void {
  uiSettings.look = { ...lookDefaults }
  applyLook(uiSettings.look)
  uiSettings.tint = false
  document.documentElement.removeAttribute('data-tint')
  saveSettings()
}

/** Only for tests: the page state of a fresh load. */
export function resetAppearanceForTests(): void {
  accentSeen = null
  zoomApplied = 100
}

onProfileSwitch(() => applyAppearance())
