// The colour theme of the page: the chosen theme on the root element, the host told of it.
import { api } from '../api'
import { sendDockIcons } from './dockIcon'
import { lookDefaults } from './look'
import { onProfileSwitch, saveSettings, uiSettings, updateSettings, type Theme } from '../stores/settings'

export function isDark(): boolean {
  if (uiSettings.theme === 'dark') return true
  if (uiSettings.theme === 'light') return false
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches
}

let sentTheme: string | null = null
let appliedAccent: string | null = null

/** The accent as drawn on a light background; presets other than teal arrive with the accent picker. */
export function lightAccent(): string {
  return uiSettings.accent === 'custom' ? uiSettings.customAccent : '#02aeb6'
}

export function applyAppearance(root: HTMLElement = document.documentElement): void {
  if (uiSettings.theme === 'system') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', uiSettings.theme)
  if (sentTheme !== uiSettings.theme) {
    sentTheme = uiSettings.theme
    api.setAppTheme(uiSettings.theme).catch(() => {})
  }
  const accent = lightAccent()
  if (accent !== appliedAccent) {
    appliedAccent = accent
    sendDockIcons(accent)
  }
}

export function setTheme(theme: Theme): void {
  uiSettings.theme = theme
  saveSettings()
  applyAppearance()
}

onProfileSwitch(() => applyAppearance())

/** Every `look` field back to its default and the tint off; theme and accent stay as they are. */
export function resetLook(): void {
  updateSettings({ look: { ...lookDefaults }, tint: false })
  document.documentElement.removeAttribute('data-tint')
  applyAppearance()
}
