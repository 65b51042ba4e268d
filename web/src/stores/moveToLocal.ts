// An account the server deleted or disabled: its notes and files go into the local storage on
// this computer, which then opens without any server. The host copies them and skips what an
// earlier move brought, so moving again adds only what is new.
import { reactive } from 'vue'
import { api } from '../api'
import { setLockScope } from '../api/constants'
import type { MovedToLocal } from '../api/types'
import { errorMessage } from '../lib/hostErrors'
import { counted } from '../lib/plural'
import { appStore, signOut } from './app'

export const moveToLocal = reactive({
  open: false,
  /** Whether the local storage still needs a PIN, and a name when it does not exist yet. */
  needsPin: false,
  needsName: false,
  busy: false,
  error: '',
  report: null as MovedToLocal | null,
})

// The lock commands name their scope from one switch; the local storage's lock is asked while
// the account's session stays open, so the switch is turned for those calls only.
async function withLocalLock<T>(call: () => Promise<T>): Promise<T> {
  setLockScope(true)
  try {
    return await call()
  } finally {
    setLockScope(false)
  }
}

export async function openMoveToLocal(): Promise<void> {
  Object.assign(moveToLocal, { open: true, error: '', report: null })
  const [lock, info] = await Promise.all([withLocalLock(() => api.lockStatus()).catch(() => null), api.localInfo().catch(() => null)])
  moveToLocal.needsPin = !lock?.set
  moveToLocal.needsName = !info
}

/** Sets the local storage's PIN when it has none, then moves; the report stays on show. */
export async function runMoveToLocal(name: string, pin: string): Promise<void> {
  moveToLocal.busy = true
  moveToLocal.error = ''
  try {
    if (moveToLocal.needsPin) {
      await withLocalLock(() => api.lockSet(pin, null))
      moveToLocal.needsPin = false
    }
    moveToLocal.report = await api.moveToLocal(name.trim() || appStore.user?.username || '')
    moveToLocal.needsName = false
  } catch (e) {
    moveToLocal.error = errorMessage(e)
  } finally {
    moveToLocal.busy = false
  }
}

/** "Перенесено: 2 заметки, 1 папка, 1 файл. Уже были там: 3." */
export function movedText(report: MovedToLocal): string {
  const brought = [
    counted(report.notes, 'заметка', 'заметки', 'заметок'),
    counted(report.folders, 'папка', 'папки', 'папок'),
    counted(report.files, 'файл', 'файла', 'файлов'),
  ]
  const lines = [`Перенесено в локальное хранилище: ${brought.join(', ')}.`]
  if (report.skipped_existing) lines.push(`Уже были там с прошлого переноса: ${numberOf(report.skipped_existing)}.`)
  if (report.files_not_here) lines.push(`${counted(report.files_not_here, 'файл', 'файла', 'файлов')} не перенесено: их копий на этом компьютере нет.`)
  return lines.join('\n')
}

const numberOf = (n: number) => counted(n, 'элемент', 'элемента', 'элементов')

/** Leaves the account for the sign-in card, set to open the local storage. */
export async function openLocalStorage(): Promise<void> {
  try {
    localStorage.setItem('velmar:login-mode', 'local')
  } catch {
    // the card then opens on the server side, one click away
  }
  moveToLocal.open = false
  await signOut()
}
