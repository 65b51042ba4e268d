// Actions of the shell that other parts of the page call, filled in by the root component.
import { reactive } from 'vue'

export const shellHooks = {
  focusSearch: (): void => {},
  toggleSidebar: (): void => {},
}

/** The command palette. */
export const paletteState = reactive({ open: false })

/** An export or import is running in the transfer dialog. */
export const transferRun = reactive({ busy: false })
