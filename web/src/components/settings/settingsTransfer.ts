// Saving the appearance to a settings file and taking it back from one, through the native dialogs.
import { failureText } from '../../lib/hostErrors'
import { api } from '../../api'
import { openDialog, saveDialog } from '../../api/shell'
import { setAccent, setCustomAccent, setTheme, updateLook } from '../../stores/appearance'
import { readSettingsFile, settingsFileText } from '../../lib/settingsFile'
import { showToast } from '../../stores/app'
import { uiSettings } from '../../stores/settings'

const FILTERS = [{ name: 'Настройки Velmar', extensions: ['json'] }]
const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path

export async function saveSettingsFile(): Promise<void> {
  try {
    const path = await saveDialog({ title: 'Сохранить настройки', defaultPath: 'velmar-settings.json', filters: FILTERS })
    if (!path) return
    await api.writeTextFile(path, settingsFileText(uiSettings.theme, uiSettings.accent, uiSettings.customAccent, uiSettings.look))
    showToast(`Настройки сохранены: ${fileName(path)}`)
  } catch (e) {
    showToast(failureText('Не удалось сохранить', e), { error: true })
  }
}

export async function loadSettingsFile(): Promise<void> {
  let path: string | null
  let text: string
  try {
    path = await openDialog({ title: 'Загрузить настройки', multiple: false, directory: false, filters: FILTERS })
    if (!path) return
    text = await api.readTextFile(path)
  } catch (e) {
    showToast(failureText('Не удалось загрузить', e), { error: true })
    return
  }
  const read = readSettingsFile(text)
  if (!read.ok) {
    showToast(read.message, { error: true })
    return
  }
  // The same setters as the user's own choices, so the theme, icons and code colours follow alike.
  const { theme, accent, accentCustom, look } = read.settings
  if (theme) setTheme(theme)
  if (accent === 'custom' && accentCustom) setCustomAccent(accentCustom, false)
  else if (accent) setAccent(accent)
  updateLook(look)
  showToast(`Настройки загружены: ${fileName(path)}`)
}
