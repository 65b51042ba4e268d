// The window's close, when the note's text could not be written first: the window stays and says
// why; the user frees space and closes again, or closes without saving.
import { reactive } from 'vue'
import { onStorageLost } from '../api/events'
import { closeWithoutSaving } from '../api/shell'
import { appStore } from './app'
import { afterInputMark } from '../lib/inputMark'
import { readError } from '../lib/hostErrors'
import { notePaneHooks } from '../lib/notePaneHooks'
import type { FlushRequest } from '../api/bridge'

export const closeRefusal = reactive({ open: false, error: '' })

/** What the refused close says for the error of the failed save. */
export function closeRefusalText(error: string): string {
  if (readError(error).kind === 'diskFull') return 'Не удалось сохранить заметку: на диске нет места. Освободите место и закройте окно снова.'
  return 'Не удалось сохранить заметку. Текст остаётся в окне; закройте окно снова, когда причина будет устранена.'
}

/** The host's request before the window goes: written after every key typed before it. A close
 * that could not write is refused, with the reason shown; quitting and restarting go anyway. */
export async function flushForHost(request: FlushRequest): Promise<boolean> {
  await afterInputMark(request.afterMark ?? 0)
  const saved = await notePaneHooks.flushPendingSave()
  if (!saved && request.why === 'close') {
    closeRefusal.error = notePaneHooks.saveFailure()
    closeRefusal.open = true
  }
  return saved
}

const STORAGE_LOST = 'storage-lost'

/** The host's word that the open database's file is gone: a notice that stays until dismissed
 * (the note's saves fail from then on, so its text stays in the window). */
export function watchStorageLoss(): void {
  onStorageLost((text) => {
    if (appStore.notices.some((n) => n.key === STORAGE_LOST)) return
    appStore.notices = [...appStore.notices, { key: STORAGE_LOST, text, openId: null }]
  }).catch(() => {})
}

/** The user's choice to drop what did not save. */
export async function closeUnsaved(): Promise<void> {
  closeRefusal.open = false
  await closeWithoutSaving()
}
