// Shortcuts: Ctrl or ⌘, letters by key or by physical key, so they work on any keyboard layout.

const isMac = () => document.documentElement.classList.contains('mac')

/** How a shortcut reads to the user: "⌘⇧F" on a Mac, "Ctrl+Shift+F" elsewhere. */
export function keyLabel(key: string, shift = false): string {
  if (isMac()) return '⌘' + (shift ? '⇧' : '') + key
  return 'Ctrl+' + (shift ? 'Shift+' : '') + key
}

/** The shortcut's letter or sign in lower case: by `code` for letters, so a Russian layout still counts. */
export function shortcutKey(e: KeyboardEvent): string | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null
  const m = /^Key([A-Z])$/.exec(e.code)
  if (m) return m[1].toLowerCase()
  if (e.code === 'Comma') return ','
  if (e.code === 'Backslash') return '\\'
  return e.key.toLowerCase()
}
