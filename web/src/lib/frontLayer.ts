// Keys a view listens to on the whole window belong to it only while nothing of the page stands in
// front of it: a dialog, a menu or a popover takes its own keys, and one Escape closes only it.
const LAYERS = '[role="dialog"], [role="alertdialog"], [role="menu"]'

// Dialogs that stay mounted while closed are hidden with an inline `display: none` (v-show).
const hidden = (el: Element) => el.closest('[hidden], [style*="display: none"]') !== null

export function layerInFront(): boolean {
  for (const el of document.querySelectorAll(LAYERS)) if (!hidden(el)) return true
  return false
}
