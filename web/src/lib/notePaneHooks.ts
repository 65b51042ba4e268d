// What the note pane lends to find and replace and to printing. The pane fills these in when it
// mounts; until then they do nothing, which is right while no note is open.
export const notePaneHooks = {
  /** Writes the save still waiting for the typing pause; false when a text stays unsaved. */
  flushPendingSave: async (): Promise<boolean> => true,
  /** Why the latest failed save that still waits failed; empty when none waits. */
  saveFailure: (): string => '',
  /** The text selected in the note editor, or the empty text. */
  selectedText: (): string => '',
  /** Puts the addresses of attached pictures into the pictures under the element. */
  hydratePictures: (_root: HTMLElement): void => {},
}
