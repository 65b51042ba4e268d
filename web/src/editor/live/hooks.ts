// Set by the note pane: how pictures of attachments load, and whether tables take the full width.
import { gridHooks } from '../grid'

export const liveHooks: { hydrate: (el: Element) => void; fit: () => boolean } = {
  hydrate: () => {},
  get fit() {
    return gridHooks.fit
  },
  set fit(fit: () => boolean) {
    gridHooks.fit = fit
  },
}
