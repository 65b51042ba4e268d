// Focus for a field that appears: given once, when it is mounted, and never taken from a field
// the user is already typing in. The `autofocus` attribute is no substitute: browsers honour it
// once per page, and WebKit may honour it late, after the user has started typing elsewhere.
import type { Directive } from 'vue'

function isTextEntry(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true
  if (el instanceof HTMLInputElement) return !['button', 'submit', 'reset', 'checkbox', 'radio'].includes(el.type)
  return el instanceof HTMLElement && el.isContentEditable
}

export const vFocusOnShow: Directive<HTMLElement> = {
  mounted(el) {
    if (!isTextEntry(document.activeElement)) el.focus()
  },
}
