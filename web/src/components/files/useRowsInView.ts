// What the table and the tiles need to draw only their rows in view: where their box stands in
// the scrolling box around it, how wide it is, which file has the keyboard, and the scroll to a
// file opened from elsewhere (the preview's arrows) so that it is in view when the preview closes.
import { nextTick, onBeforeUnmount, onMounted, reactive, ref, watch, type Ref, type WatchSource } from 'vue'

export function useRowsInView(box: Ref<HTMLElement | null>, rowsChanged: WatchSource, openedId: () => string | null) {
  /** `top` and `height` of the part in view, from the box's top edge; `width` the box's own. */
  const port = reactive({ top: 0, height: 0, width: 0 })
  const focusedId = ref<string | null>(null)
  let scroller: HTMLElement | null = null

  function measure(): void {
    if (!scroller || !box.value) return
    port.top = scroller.getBoundingClientRect().top - box.value.getBoundingClientRect().top
    port.height = scroller.clientHeight
    port.width = box.value.clientWidth
  }

  function scrollingBox(from: HTMLElement): HTMLElement | null {
    for (let up = from.parentElement; up; up = up.parentElement) {
      if (/auto|scroll/.test(getComputedStyle(up).overflowY)) return up
    }
    return null
  }

  const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure)
  onMounted(() => {
    scroller = box.value ? scrollingBox(box.value) : null
    scroller?.addEventListener('scroll', measure, { passive: true })
    if (scroller) resized?.observe(scroller)
    if (box.value) resized?.observe(box.value)
    measure()
  })
  // What stands above the rows (the bars, an emptied chip) may have changed with them.
  watch(rowsChanged, () => void nextTick(measure))
  onBeforeUnmount(() => {
    scroller?.removeEventListener('scroll', measure)
    resized?.disconnect()
  })

  // The opened file's row is kept drawn, so it is in the page by the next tick.
  watch(openedId, async (id) => {
    if (!id) return
    await nextTick()
    const rows = box.value?.querySelectorAll<HTMLElement>('[data-id]') ?? []
    Array.from(rows)
      .find((row) => row.dataset.id === id)
      ?.scrollIntoView?.({ block: 'nearest' })
    // Now, not at the scroll event: the row stops being kept once the preview closes.
    measure()
  })

  function onFocusIn(e: FocusEvent): void {
    focusedId.value = (e.target as HTMLElement).closest<HTMLElement>('[data-id]')?.dataset.id ?? null
  }

  function onFocusOut(e: FocusEvent): void {
    if (!box.value?.contains(e.relatedTarget as Node | null)) focusedId.value = null
  }

  return { port, focusedId, onFocusIn, onFocusOut }
}
