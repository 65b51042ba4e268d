// The interface settings the note pane shows and changes. The settings store owns the stored
// record; the pane reads and writes through it only, so no change of another part is lost.
import { noteWidths, type NoteWidth } from '../../lib/lists'
import { uiSettings } from '../../stores/settings'

export { nearestWidth } from '../../lib/lists'
export { clearFocusTitle, isNoteLocked, noteWidthOf, setLive, setNoteWidthOf as setNoteWidth, setToc, toggleNoteLocked } from '../../stores/settings'

export type WidthId = NoteWidth
export const NOTE_WIDTHS = noteWidths

export const paneSettings = {
  get live(): boolean {
    return uiSettings.live
  },
  get toc(): boolean {
    return uiSettings.toc
  },
  get measure(): number {
    return uiSettings.look.measure
  },
  get tableFit(): boolean {
    return uiSettings.look.tableFit
  },
  get focusTitle(): boolean {
    return uiSettings.focusTitle
  },
}

/** The editor's side spacing for a width and an editor width, in pixels. */
export function editorPad(width: WidthId, editorWidth: number): number {
  if (width === 'full') return 28
  const ch = NOTE_WIDTHS.find((w) => w.id === width)!.ch
  return Math.max(28, editorWidth / 2 - Math.round((ch * 400) / 68))
}

/** A stamp in seconds or milliseconds, as milliseconds. */
export function stampMs(stamp: number): number {
  return stamp <= 1e11 ? stamp * 1000 : stamp
}

export { relativeTime } from '../../lib/time'
