// Clearing the recent notes of the current profile from the sidebar and the palette.
import { profileKey, showToast } from '../../stores/app'
import { forgetRecents, saveSettings, uiSettings } from '../../stores/settings'

export function clearRecents(): void {
  const key = profileKey.value
  const before = uiSettings.recents[key]
  if (!before?.length) return
  forgetRecents(key)
  showToast('Список недавних очищен', {
    undo: () => {
      uiSettings.recents = { ...uiSettings.recents, [key]: before }
      saveSettings()
    },
  })
}

export function removeRecent(id: string): void {
  const key = profileKey.value
  const list = uiSettings.recents[key]
  if (!list) return
  uiSettings.recents = { ...uiSettings.recents, [key]: list.filter((e) => e.id !== id) }
  saveSettings()
}
