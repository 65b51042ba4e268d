// Copying, saving and printing a note, and exporting picked nodes to a folder. The PDF is made by
// printing the page: the print view renders the note, then the host prints the page to a file.
import { errorMessage, failureText } from '../lib/hostErrors'
import { nextTick } from 'vue'
import { api, ROLE } from '../api'
import { openDialog, saveDialog } from '../api/shell'
import { exportFileName } from '../lib/exportName'
import { counted } from '../lib/plural'
import { uniqueNames } from '../lib/rules'
import { appStore, pickedRoots, showToast, type PrintState } from './app'
import type { ExportReport, LocalNode } from '../api'

const READY_POLL_MS = 40
const READY_WAIT_MS = 15_000
const TITLE_RESTORE_MS = 120_000

function noteOf(id: string): LocalNode | null {
  const node = appStore.nodes.find((n) => n.id === id)
  return node && node.role === ROLE.document ? node : null
}

/** The last part of a path, after the last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

export async function copyNoteMarkdown(id: string, text?: string | null): Promise<void> {
  if (!noteOf(id)) return
  try {
    const content = text ?? (await api.getNode(id))?.content ?? ''
    await navigator.clipboard.writeText(content)
    showToast('Markdown скопирован')
  } catch (e) {
    showToast(failureText('Не удалось скопировать', e), { error: true })
  }
}

function reportText(report: ExportReport): string {
  let text = `Сохранено: ${baseName(report.path)}`
  if (report.files > 0) text += `, файлов: ${report.files}`
  if (report.skipped.length > 0) text += `; не сохранено файлов: ${report.skipped.length}`
  return text
}

export async function exportNote(id: string, includeFiles: boolean): Promise<void> {
  const note = noteOf(id)
  if (!note) return
  try {
    const path = await saveDialog({
      title: 'Сохранить заметку',
      defaultPath: exportFileName(note.name, 'md'),
      filters: [{ name: 'Markdown', extensions: ['md'] }],
    })
    if (!path) return
    const report = await api.exportNoteMarkdown(id, path, includeFiles)
    showToast(reportText(report), { error: report.skipped.length > 0 })
  } catch (e) {
    showToast(failureText('Не удалось сохранить', e), { error: true })
  }
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

async function waitWhileLoading(): Promise<PrintState> {
  const until = Date.now() + READY_WAIT_MS
  while (appStore.printState === 'loading' && Date.now() < until) await pause(READY_POLL_MS)
  return appStore.printState
}

export async function saveNoteAsPdf(id: string): Promise<void> {
  const note = noteOf(id)
  if (!note) return
  let path: string | null
  try {
    path = await saveDialog({
      title: 'Сохранить как PDF',
      defaultPath: exportFileName(note.name, 'pdf'),
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    })
  } catch (e) {
    showToast(failureText('Не удалось сохранить', e), { error: true })
    return
  }
  if (!path) return
  appStore.printState = 'loading'
  appStore.printId = null
  await nextTick()
  appStore.printId = id
  if ((await waitWhileLoading()) !== 'ready') {
    showToast('Не удалось подготовить заметку к печати', { error: true })
    return
  }
  try {
    await api.savePagePdf(path)
    showToast(`Сохранено: ${baseName(path)}`)
    clearPrintView()
  } catch {
    showToast('Прямое сохранение недоступно, открываю окно печати', { error: true })
    await printNote(note.name, clearPrintView)
  }
}

/** The printed note leaves the page once it is printed. */
function clearPrintView(): void {
  appStore.printId = null
  appStore.printState = 'idle'
}

let restoreTitle: (() => void) | null = null

/** Opens the system print dialog with the page title as the suggested file name. */
export async function printNote(name: string, done?: () => void): Promise<void> {
  restoreTitle?.()
  const previous = document.title
  document.title = exportFileName(name, 'pdf').replace(/\.pdf$/, '')
  const restore = () => {
    clearTimeout(timer)
    window.removeEventListener('afterprint', restore)
    if (restoreTitle === restore) restoreTitle = null
    document.title = previous
    done?.()
  }
  // WebKitGTK may never report the end of printing: the timer puts the title back then.
  const timer = setTimeout(restore, TITLE_RESTORE_MS)
  window.addEventListener('afterprint', restore)
  restoreTitle = restore
  try {
    await api.printPage()
  } catch {
    window.print()
  }
}

/** Exports the picked nodes into a chosen folder: notes as Markdown files, folders as folders. */
export async function exportPicked(): Promise<void> {
  const roots = pickedRoots.value.map((id) => appStore.nodes.find((n) => n.id === id)).filter((n): n is LocalNode => !!n)
  if (!roots.length) return
  let folder: string | null
  try {
    folder = await openDialog({ title: 'Куда сохранить', directory: true })
  } catch (e) {
    showToast(failureText('Не удалось сохранить', e), { error: true })
    return
  }
  if (!folder) return
  const chosen = folder
  const dir = folder.replace(/[\\/]+$/, '')
  const notes = roots.filter((n) => n.role === ROLE.document)
  const names = uniqueNames(notes.map((n) => exportFileName(n.name, 'md')))
  let saved = 0
  const errors: string[] = []
  const attempt = async (run: () => Promise<unknown>) => {
    try {
      await run()
      saved++
    } catch (e) {
      errors.push(errorMessage(e))
    }
  }
  for (const [i, note] of notes.entries()) await attempt(() => api.exportNoteMarkdown(note.id, `${dir}/${names[i]}`, true))
  for (const node of roots.filter((n) => n.role !== ROLE.document)) await attempt(() => api.exportMarkdown(chosen, true, node.id))
  if (errors.length) showToast(`Сохранено ${saved} из ${roots.length}: ${errors[0]}`, { error: true })
  else showToast(`Сохранено: ${counted(saved, 'элемент', 'элемента', 'элементов')}`)
}
