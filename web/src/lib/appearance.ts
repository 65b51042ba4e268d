// The colour theme of the page: the chosen theme on the root element, the host told of it.
import { api } from '../api'
import { onProfileSwitch, saveSettings, uiSettings, type Theme } from '../stores/settings'

export function isDark(): boolean {
  if (uiSettings.theme === 'dark') return true
  if (uiSettings.theme === 'light') return false
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches
}

let sentTheme: string | null = null

export function applyAppearance(root: HTMLElement = document.documentElement): void {
  if (uiSettings.theme === 'system') root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', uiSettings.theme)
  if (sentTheme !== uiSettings.theme) {
    sentTheme = uiSettings.theme
    api.setAppTheme(uiSettings.theme).catch(() => {})
  }
}

export function setTheme(theme: Theme): void {
  uiSettings.theme = theme
  saveSettings()
  applyAppearance()
}

onProfileSwitch(() => applyAppearance())
