// Sideways scrolling of code blocks while lines are not wrapped: the body lines of one block scroll
// together, by the wheel, by the scrollbar under the last body line, and to keep the cursor in view.
//
// The offset goes on the widgets inside the lines (`--sx`), not on the lines: the editor owns the
// lines' attributes and would put its own back on every change it sees there.
import { EditorView, ViewPlugin, WidgetType, type ViewUpdate } from '@codemirror/view'

const CURSOR_MARGIN = 28
const CURSOR_BEYOND = 24
const THUMB_MIN = 28
const LINE_PIXELS = 16
const DELTA_LINE = 1

const wrapped = () => document.documentElement.hasAttribute('data-wrap')

/** The drawn body lines of the block that `line` belongs to, top to bottom. */
export function bodyGroup(line: HTMLElement): HTMLElement[] {
  const group = [line]
  const isBody = (el: Element | null): el is HTMLElement => el instanceof HTMLElement && el.classList.contains('cm-fence-s')
  for (let at = line; !at.classList.contains('cm-fence-first');) {
    const prev = at.previousElementSibling
    if (!isBody(prev) || prev.classList.contains('cm-fence-last')) break
    group.unshift((at = prev))
  }
  for (let at = line; !at.classList.contains('cm-fence-last');) {
    const next = at.nextElementSibling
    if (!isBody(next) || next.classList.contains('cm-fence-first')) break
    group.push((at = next))
  }
  return group
}

const maxOffset = (group: readonly HTMLElement[]) => Math.max(0, ...group.map((l) => l.scrollWidth - l.clientWidth))

/** The sideways amount of a wheel turn over a block that can scroll, or 0 to leave it to the page. */
export function wheelAmount(e: Pick<WheelEvent, 'deltaX' | 'deltaY' | 'deltaMode' | 'shiftKey'>): number {
  let amount = e.deltaX
  if (!e.shiftKey && Math.abs(e.deltaY) >= Math.abs(e.deltaX)) return 0
  if (amount === 0 && e.shiftKey) amount = e.deltaY
  return e.deltaMode === DELTA_LINE ? amount * LINE_PIXELS : amount
}

function placeBar(group: readonly HTMLElement[], offset: number, max: number): void {
  const last = group[group.length - 1]
  const bar = last.querySelector<HTMLElement>('.cm-sbar')
  const thumb = bar?.querySelector<HTMLElement>('.cm-sthumb')
  if (!bar || !thumb) return
  bar.classList.toggle('on', max > 1)
  if (max <= 1) return
  const barWidth = bar.clientWidth
  const visible = last.clientWidth
  const width = Math.min(barWidth, Math.max(THUMB_MIN, (barWidth * visible) / (visible + max)))
  thumb.style.width = `${width}px`
  thumb.style.left = `${((barWidth - width) * offset) / max}px`
}

/** Scrolls every body line of the group to `offset`, clamped to what the group allows. */
export function scrollGroup(group: readonly HTMLElement[], offset: number): void {
  const max = maxOffset(group)
  const x = Math.round(Math.min(Math.max(0, offset), max))
  for (const line of group) {
    if (line.scrollLeft !== x) line.scrollLeft = x
    for (const el of line.querySelectorAll<HTMLElement>('.cm-lang-b, .cm-copy-b, .cm-title-b, .cm-sbar')) {
      el.style.setProperty('--sx', `${x}px`)
    }
  }
  placeBar(group, x, max)
}

const fenceLine = (target: EventTarget | null) => (target instanceof Element ? target.closest<HTMLElement>('.cm-fence-s') : null)

/** The scrollbar under a block's last body line: drag the thumb, or press the bar to jump. */
export class ScrollbarWidget extends WidgetType {
  override eq(): boolean {
    return true
  }
  toDOM(): HTMLElement {
    const bar = document.createElement('div')
    bar.className = 'cm-sbar'
    bar.contentEditable = 'false'
    bar.setAttribute('aria-hidden', 'true')
    const thumb = document.createElement('div')
    thumb.className = 'cm-sthumb'
    bar.append(thumb)
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return
      e.preventDefault()
      e.stopPropagation()
      const line = fenceLine(bar)
      if (!line) return
      const group = bodyGroup(line)
      const max = maxOffset(group)
      const track = bar.clientWidth - thumb.offsetWidth
      if (max <= 0 || track <= 0) return
      if (e.target !== thumb) {
        const box = bar.getBoundingClientRect()
        scrollGroup(group, ((e.clientX - box.left - thumb.offsetWidth / 2) / track) * max)
      }
      const startX = e.clientX
      const startOffset = line.scrollLeft
      const move = (m: MouseEvent) => scrollGroup(group, startOffset + ((m.clientX - startX) / track) * max)
      const up = () => {
        window.removeEventListener('mousemove', move)
        window.removeEventListener('mouseup', up)
      }
      window.addEventListener('mousemove', move)
      window.addEventListener('mouseup', up)
    })
    return bar
  }
  override ignoreEvent(): boolean {
    return true
  }
}

/**
 * Keeps the groups in step: after the editor redraws (a redrawn line starts at 0), and, after a
 * change of selection or text while focused, follows the cursor near a body line's edge.
 */
export const fenceScroll = ViewPlugin.fromClass(
  class {
    private frame = 0
    private follow = false
    private readonly onScroll = (e: Event) => {
      const line = e.target instanceof HTMLElement && e.target.classList.contains('cm-fence-s') ? e.target : null
      if (line && !wrapped()) scrollGroup(bodyGroup(line), line.scrollLeft)
    }
    private readonly onWheel = (e: WheelEvent) => {
      const line = fenceLine(e.target)
      if (!line || wrapped()) return
      const amount = wheelAmount(e)
      if (amount === 0) return
      const group = bodyGroup(line)
      if (maxOffset(group) <= 0) return
      e.preventDefault()
      scrollGroup(group, line.scrollLeft + amount)
    }

    constructor(readonly view: EditorView) {
      // Scroll events do not bubble; the wheel is cancelled, so it may not be passive.
      view.contentDOM.addEventListener('scroll', this.onScroll, { capture: true })
      view.contentDOM.addEventListener('wheel', this.onWheel, { passive: false })
      this.schedule(false)
    }

    update(u: ViewUpdate): void {
      if (u.docChanged || u.selectionSet || u.viewportChanged || u.geometryChanged) this.schedule(u.docChanged || u.selectionSet)
    }

    private schedule(follow: boolean): void {
      this.follow ||= follow
      if (this.frame) return
      this.frame = requestAnimationFrame(() => {
        this.frame = 0
        const follow = this.follow
        this.follow = false
        if (wrapped()) return
        this.keepInStep()
        if (follow && this.view.hasFocus) this.followCursor()
      })
    }

    private keepInStep(): void {
      const seen = new Set<HTMLElement>()
      for (const line of this.view.contentDOM.querySelectorAll<HTMLElement>('.cm-fence-s')) {
        if (seen.has(line)) continue
        const group = bodyGroup(line)
        for (const l of group) seen.add(l)
        scrollGroup(group, Math.max(...group.map((l) => l.scrollLeft)))
      }
    }

    private followCursor(): void {
      const head = this.view.state.selection.main.head
      const { node } = this.view.domAtPos(head)
      const line = (node instanceof Element ? node : node.parentElement)?.closest<HTMLElement>('.cm-line')
      if (!line?.classList.contains('cm-fence-s')) return
      const at = this.view.coordsAtPos(head)
      if (!at) return
      const box = line.getBoundingClientRect()
      const left = box.left + line.clientLeft
      const right = left + line.clientWidth
      let by = 0
      if (at.left > right - CURSOR_MARGIN) by = at.left - (right - CURSOR_MARGIN - CURSOR_BEYOND)
      else if (at.left < left + CURSOR_MARGIN && line.scrollLeft > 0) by = at.left - (left + CURSOR_MARGIN + CURSOR_BEYOND)
      if (by !== 0) scrollGroup(bodyGroup(line), line.scrollLeft + by)
    }

    destroy(): void {
      cancelAnimationFrame(this.frame)
      this.view.contentDOM.removeEventListener('scroll', this.onScroll, { capture: true })
      this.view.contentDOM.removeEventListener('wheel', this.onWheel)
    }
  },
)

/** Unwrapped body lines: one row each, as wide as the block's longest line, scrolled by the above. */
export const fenceScrollTheme = EditorView.baseTheme({
  // The containment keeps a long line from widening the whole text.
  ':root:not([data-wrap]) & .cm-fence-s': {
    whiteSpace: 'pre',
    overflowWrap: 'normal',
    wordBreak: 'normal',
    overflowX: 'hidden',
    contain: 'inline-size',
  },
  // Gives every body line the scroll width of the longest one.
  ':root:not([data-wrap]) & .cm-fence-s::after': {
    content: '""',
    position: 'absolute',
    left: '0',
    top: '0',
    width: 'calc(var(--fw) + 28px)',
    height: '1px',
    pointerEvents: 'none',
  },
  '.cm-sbar': {
    display: 'none',
    position: 'absolute',
    left: '16px',
    right: '16px',
    bottom: '1px',
    height: '6px',
    borderRadius: '3px',
    transform: 'translateX(var(--sx, 0px))',
    cursor: 'pointer',
  },
  ':root:not([data-wrap]) & .cm-sbar.on': { display: 'block' },
  ':root:not([data-wrap]) & .cm-fence-s:has(> .cm-sbar.on)': { paddingBottom: '8px !important' },
  '.cm-sbar:hover': { background: 'color-mix(in srgb, var(--ink, var(--text)) 8%, transparent)' },
  '.cm-sthumb': {
    position: 'absolute',
    top: '0',
    bottom: '0',
    borderRadius: '3px',
    background: 'color-mix(in srgb, var(--ink, var(--text)) 28%, transparent)',
  },
  '.cm-lang-b, .cm-copy-b, .cm-title-b': { transform: 'translateX(var(--sx, 0px))' },
})
