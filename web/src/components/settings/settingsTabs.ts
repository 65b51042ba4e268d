// The dialog's sections: which show, and how the arrow keys move over them.
export type SettingsTabId = 'text' | 'code' | 'ui' | 'data' | 'lock' | 'account'

export interface SettingsTab {
  id: SettingsTabId
  label: string
  icon: string
}

const ALL: readonly SettingsTab[] = [
  { id: 'text', label: 'Текст', icon: 'note' },
  { id: 'code', label: 'Код', icon: 'code' },
  { id: 'ui', label: 'Интерфейс', icon: 'sliders' },
  { id: 'data', label: 'Данные', icon: 'database' },
  { id: 'lock', label: 'Защита', icon: 'lock' },
  { id: 'account', label: 'Аккаунт', icon: 'user' },
]

/** The account section exists only while someone is signed in, and names the local storage's profile. */
export function visibleTabs(signedIn: boolean, local: boolean): SettingsTab[] {
  return ALL.filter((t) => t.id !== 'account' || signedIn).map((t) => (t.id === 'account' && local ? { ...t, label: 'Профиль' } : t))
}

/** The neighbour in the given direction, wrapping at both ends; an unknown current tab starts at the first. */
export function stepTab(tabs: readonly SettingsTab[], current: string, step: 1 | -1): SettingsTabId {
  const at = tabs.findIndex((t) => t.id === current)
  if (at < 0) return tabs[0].id
  return tabs[(at + step + tabs.length) % tabs.length].id
}

/** The tab a request opens: a known visible tab, the account one only with a user, else the current. */
export function requestedTab(tabs: readonly SettingsTab[], requested: string | null, current: SettingsTabId): SettingsTabId {
  if (requested === null) return tabs.some((t) => t.id === current) ? current : 'text'
  const hit = tabs.find((t) => t.id === requested)
  return hit ? hit.id : 'text'
}
