// Writing a replacement over many notes, and its undo. The texts were loaded when the dialog
// opened; a sync pull or the note pane can change a note since, so every write first reads the
// note again and leaves it alone when its text is no longer the one the matches were found in.
import { failureText } from '../../lib/hostErrors'
import { api, errorText } from '../../api'
import { renderMarkdown } from '../../lib/markdown/renderMarkdown'
import { loadHighlighter } from '../../lib/markdown/highlight'
import { counted } from '../../lib/plural'
import { appStore, loadNodes, scheduleSync, showToast } from '../../stores/app'

export const CHANGED_SINCE_LOAD = 'текст заметки изменился после загрузки'

export interface LoadedText {
  content: string
  compiled: string
}

export interface Replacement {
  id: string
  before: LoadedText
  content: string
}

function nodeName(id: string): string | null {
  return appStore.nodes.find((n) => n.id === id)?.name ?? null
}

/** Writes the note only while it still holds `expected`; answers the error text or null. */
async function writeIfUnchanged(id: string, expected: string, content: string, compiled: string): Promise<string | null> {
  try {
    const current = await api.getNode(id)
    if (!current || (current.content ?? '') !== expected) return CHANGED_SINCE_LOAD
    await api.updateNode(id, { content, content_compiled: compiled })
    return null
  } catch (e) {
    return errorText(e)
  }
}

async function undoReplacements(written: readonly Replacement[]): Promise<void> {
  let lastError: string | null = null
  for (const item of written) {
    const error = await writeIfUnchanged(item.id, item.content, item.before.content, item.before.compiled)
    if (error) lastError = error
  }
  await loadNodes()
  scheduleSync()
  if (lastError) showToast(lastError, { error: true })
}

/** Writes each changed note with fresh HTML; answers how many were written. */
export async function applyReplacements(items: readonly Replacement[], progress: (done: number, total: number) => void = () => {}): Promise<number> {
  const total = items.length
  const written: Replacement[] = []
  let lastError: string | null = null
  progress(0, total)
  await loadHighlighter().catch(() => undefined)
  for (const [index, item] of items.entries()) {
    const compiled = renderMarkdown(item.content, nodeName, { forServer: true })
    const error = await writeIfUnchanged(item.id, item.before.content, item.content, compiled)
    if (error) lastError = error
    else written.push(item)
    progress(index + 1, total)
  }
  await loadNodes()
  scheduleSync()
  if (lastError) showToast(failureText(`Заменено в ${written.length} из ${total}`, lastError), { error: true })
  else
    showToast(`Заменено в ${counted(written.length, 'заметке', 'заметках', 'заметках')}`, {
      undo: () => void undoReplacements(written),
    })
  return written.length
}
