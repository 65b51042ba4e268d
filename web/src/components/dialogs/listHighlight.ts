// The highlighted row of a keyboard-first list: Up and Down wrap and scroll it into view, Enter
// chooses it, and it stays within the list when the list shrinks.
import { nextTick, ref, watch, type Ref } from 'vue'

export function useListHighlight(count: () => number, list: Ref<HTMLElement | null>, choose: (index: number) => void) {
  const highlight = ref(0)
  watch(count, (n) => {
    if (highlight.value >= n) highlight.value = Math.max(0, n - 1)
  })
  function onKey(e: KeyboardEvent): void {
    const n = count()
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      if (!n) return
      highlight.value = (highlight.value + (e.key === 'ArrowDown' ? 1 : -1) + n) % n
      void nextTick(() => list.value?.querySelector('[aria-selected=true]')?.scrollIntoView({ block: 'nearest' }))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (n) choose(highlight.value)
    }
  }
  return { highlight, onKey }
}

/** Enter saves and Escape cancels an in-place name field; its keys go no further. */
export function nameFieldKeys(finish: (save: boolean) => void): (e: KeyboardEvent) => void {
  return (e) => {
    e.stopPropagation()
    if (e.key !== 'Enter' && e.key !== 'Escape') return
    e.preventDefault()
    finish(e.key === 'Enter')
  }
}
