// Keeping `content_compiled` of many notes up to date: imported notes are held back from sync
// until their server HTML is written, and notes with code blocks are rendered again on request.
import { api, ROLE } from '../../api'
import type { PreparedNote } from '../../api'
import { loadHighlighter } from '../../lib/markdown/highlight'
import { isViewOnly } from '../../lib/rules'
import { appStore, loadNodes } from '../../stores/app'

const HAS_FENCE = /^ {0,3}(```|~~~)/m

/** Writes the server HTML of every held note and releases those that worked; answers how many. */
export async function releaseHeldNotes(): Promise<number> {
  let held: string[]
  try {
    held = await api.heldNotes()
  } catch {
    return 0
  }
  if (held.length === 0) return 0
  // The renderer is large; a start without held notes does not load it.
  const { notePatch } = await import('./noteSession')
  await loadHighlighter().catch(() => undefined)
  await loadNodes()
  // The HTML goes in with the release, not through `update_node`: rendering is no edit, so the
  // notes keep their stamps (an import that keeps dates) and the history stays as it was.
  const gone: string[] = []
  const prepared: PreparedNote[] = []
  for (const id of held) {
    try {
      const node = await api.getNode(id)
      if (!node) gone.push(id)
      else prepared.push({ id, html: notePatch(node.content ?? '').content_compiled, stamp: node.updated_timestamp })
    } catch (e) {
      console.error('could not prepare an imported note', id, e)
    }
  }
  try {
    await api.releaseHeld(gone, prepared)
  } catch (e) {
    console.error('could not prepare the imported notes', e)
    return 0
  }
  await loadNodes()
  // A note written to since it was read stays held, for the next start or import.
  const still = new Set(await api.heldNotes().catch(() => []))
  return gone.length + prepared.filter((p) => !still.has(p.id)).length
}

/** Renders again the server HTML of every note with a code block; answers how many were written. */
export async function rebuildCompiledNotes(progress: (done: number, total: number) => void = () => {}): Promise<number> {
  const { notePatch } = await import('./noteSession')
  await loadHighlighter().catch(() => undefined)
  // The host refuses to write a note shared for reading only.
  const notes = appStore.nodes.filter((n) => n.role === ROLE.document && !n.deleted && !isViewOnly(n))
  let rebuilt = 0
  progress(0, notes.length)
  for (const [i, note] of notes.entries()) {
    try {
      const node = await api.getNode(note.id)
      const content = node?.content ?? ''
      if (node && HAS_FENCE.test(content)) {
        await api.updateNode(note.id, { content_compiled: notePatch(content).content_compiled })
        rebuilt++
      }
    } catch (e) {
      console.error('could not rebuild a note', note.id, e)
    }
    progress(i + 1, notes.length)
  }
  await loadNodes()
  return rebuilt
}
