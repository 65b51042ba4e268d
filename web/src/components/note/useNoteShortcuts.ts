// The note pane's keys and presses on the whole window: Escape closes what the pane has open,
// Ctrl+F (Ctrl+Alt+F with replace) opens find in the note, a press elsewhere closes its menus.
import { onBeforeUnmount, onMounted } from 'vue'
import type { ConstructKind } from '../../editor/commands'
import { letterOf } from '../../editor/noteInput'

export interface NoteShortcuts {
  /** Escape, unless something nearer the focus took it (`taken`). */
  escape(taken: boolean): void
  /** Find in the note may open now. */
  canFind(): boolean
  find(replace: boolean): void
  /** A construct asked for from outside the pane (the command palette). */
  insert(kind: ConstructKind): void
  press(target: Element | null): void
}

export function useNoteShortcuts(hooks: NoteShortcuts): void {
  function onKey(e: KeyboardEvent): void {
    if (e.key === 'Escape') return hooks.escape(e.defaultPrevented)
    if ((e.metaKey || e.ctrlKey) && !e.shiftKey && letterOf(e) === 'f' && hooks.canFind() && !e.defaultPrevented) {
      e.preventDefault()
      hooks.find(e.altKey)
    }
  }
  const onInsert = (e: Event) => hooks.insert((e as CustomEvent).detail as ConstructKind)
  const onPress = (e: MouseEvent) => hooks.press(e.target as Element | null)
  onMounted(() => {
    window.addEventListener('keydown', onKey)
    window.addEventListener('crvd-insert', onInsert)
    window.addEventListener('mousedown', onPress)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', onKey)
    window.removeEventListener('crvd-insert', onInsert)
    window.removeEventListener('mousedown', onPress)
  })
}
