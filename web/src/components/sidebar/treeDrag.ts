// Dragging tree rows: armed on a press, started after a few pixels of travel, dropped on a row
// or on the top-level zone. The host gives the tree's data and the moves, so this module knows
// nothing of the store.
import { reactive } from 'vue'
import { ROLE } from '../../api/constants'
import type { LocalNode, NodeRole } from '../../api/types'
import { canPlace } from '../../lib/rules'
import { counted } from '../../lib/plural'

export const DRAG_START_PX = 5
export const OPEN_AFTER_MS = 600
export const SCROLL_STEP_PX = 9
export const SCROLL_EVERY_MS = 16
export const SCROLL_EDGE_PX = 28

/** `over`: a node id, null for the top level, undefined for no target. */
export const dragState = reactive({
  active: false,
  id: null as string | null,
  ids: [] as string[],
  name: '',
  role: ROLE.document as NodeRole,
  over: undefined as string | null | undefined,
  x: 0,
  y: 0,
})

export interface DragHost {
  nodes(): readonly LocalNode[]
  /** The picked roots when the node belongs to a multi-selection of more than one, else empty. */
  pickedRootsWith(id: string): string[]
  isOpen(id: string): boolean
  hasChildren(id: string): boolean
  open(id: string): void
  scroller(): HTMLElement | null
  moveOne(id: string, parentId: string | null): void
  moveMany(ids: string[], parentId: string | null): void
}

let host: DragHost | null = null
let start = { x: 0, y: 0 }
let armedId: string | null = null
let scrollTimer: ReturnType<typeof setInterval> | null = null
let openTimer: ReturnType<typeof setTimeout> | null = null
let rowUnder: string | null = null
let swallowClick = false

export function countText(n: number): string {
  return counted(n, 'элемент', 'элемента', 'элементов')
}

/** Whether a press on this node may start a drag at all. */
export function draggable(nodes: readonly LocalNode[], node: LocalNode): boolean {
  return canPlace(nodes, node, null)
}

function dragged(nodes: readonly LocalNode[]): LocalNode[] {
  const ids = dragState.ids.length ? dragState.ids : dragState.id ? [dragState.id] : []
  return ids.map((id) => nodes.find((n) => n.id === id)).filter((n): n is LocalNode => !!n)
}

/** Whether the top-level zone is offered: while a dragged node has a parent. */
export function topZoneShown(nodes: readonly LocalNode[]): boolean {
  return dragState.active && dragged(nodes).some((n) => n.parent_id !== null)
}

/** The drop target under a point: a row id, null for the top level, undefined for none. */
export function targetAt(nodes: readonly LocalNode[], element: Element | null): string | null | undefined {
  const found = element?.closest<HTMLElement>('[data-node-id], [data-drop-top]')
  if (!found) return undefined
  const moving = dragged(nodes)
  if (found.hasAttribute('data-drop-top')) return moving.some((n) => n.parent_id !== null) ? null : undefined
  const id = found.dataset.nodeId!
  if (moving.some((n) => n.id === id)) return undefined
  const target = nodes.find((n) => n.id === id)
  if (!target) return undefined
  return moving.some((n) => canPlace(nodes, n, target)) ? id : undefined
}

function rowIdAt(element: Element | null): string | null {
  return element?.closest<HTMLElement>('[data-node-id]')?.dataset.nodeId ?? null
}

function onMove(e: PointerEvent): void {
  if (!host) return
  if (!dragState.active) {
    if (Math.hypot(e.clientX - start.x, e.clientY - start.y) < DRAG_START_PX) return
    begin()
  }
  dragState.x = e.clientX
  dragState.y = e.clientY
  const under = document.elementFromPoint(e.clientX, e.clientY)
  dragState.over = targetAt(host.nodes(), under)
  const row = rowIdAt(under)
  if (row !== rowUnder) {
    rowUnder = row
    if (openTimer) clearTimeout(openTimer)
    openTimer = null
    const h = host
    if (row && h.hasChildren(row) && !h.isOpen(row)) openTimer = setTimeout(() => h.open(row), OPEN_AFTER_MS)
  }
}

function begin(): void {
  const h = host!
  const node = h.nodes().find((n) => n.id === armedId)
  if (!node) return end()
  const roots = h.pickedRootsWith(node.id)
  dragState.active = true
  dragState.id = node.id
  dragState.ids = roots.length > 1 ? roots : []
  dragState.name = dragState.ids.length ? countText(dragState.ids.length) : node.name
  dragState.role = node.role
  dragState.over = undefined
  document.documentElement.classList.add('dragging')
  scrollTimer = setInterval(scrollNearEdge, SCROLL_EVERY_MS)
}

function scrollNearEdge(): void {
  const scroller = host?.scroller()
  if (!scroller) return
  const box = scroller.getBoundingClientRect()
  if (dragState.y < box.top + SCROLL_EDGE_PX) scroller.scrollTop -= SCROLL_STEP_PX
  else if (dragState.y > box.bottom - SCROLL_EDGE_PX) scroller.scrollTop += SCROLL_STEP_PX
}

function onUp(): void {
  const h = host
  const started = dragState.active
  const target = dragState.over
  const ids = dragState.ids.length ? [...dragState.ids] : dragState.id ? [dragState.id] : []
  end()
  if (!started || !h) return
  // The release also produces a click on the row under it, which must not select that row.
  swallowClick = true
  setTimeout(() => (swallowClick = false), 0)
  if (target === undefined || !ids.length) return
  if (ids.length > 1) h.moveMany(ids, target)
  else h.moveOne(ids[0], target)
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape') return
  e.preventDefault()
  e.stopImmediatePropagation()
  end()
}

function onClick(e: MouseEvent): void {
  if (!swallowClick) return
  swallowClick = false
  e.preventDefault()
  e.stopPropagation()
}

const cancel = () => end()

function end(): void {
  window.removeEventListener('pointermove', onMove)
  window.removeEventListener('pointerup', onUp)
  window.removeEventListener('pointercancel', cancel)
  window.removeEventListener('keydown', onKey, true)
  window.removeEventListener('blur', cancel)
  if (scrollTimer) clearInterval(scrollTimer)
  if (openTimer) clearTimeout(openTimer)
  scrollTimer = openTimer = null
  rowUnder = null
  armedId = null
  host = null
  document.documentElement.classList.remove('dragging')
  Object.assign(dragState, { active: false, id: null, ids: [], name: '', over: undefined })
}

/** A primary-button press on a row: arms a drag when the node may be moved at all. */
export function armDrag(e: PointerEvent, node: LocalNode, dragHost: DragHost): void {
  if (e.button !== 0 || !draggable(dragHost.nodes(), node)) return
  end()
  host = dragHost
  armedId = node.id
  start = { x: e.clientX, y: e.clientY }
  window.addEventListener('pointermove', onMove)
  window.addEventListener('pointerup', onUp)
  window.addEventListener('pointercancel', cancel)
  // Caught before anything else, so Escape ends the drag and closes nothing.
  window.addEventListener('keydown', onKey, true)
  window.addEventListener('blur', cancel)
}

/** Installed once by the sidebar: swallows the click that follows a drop. */
export function listenForDropClicks(): () => void {
  window.addEventListener('click', onClick, true)
  return () => window.removeEventListener('click', onClick, true)
}
