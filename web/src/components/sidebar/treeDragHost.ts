// The tree's drag module over the application store.
import { appStore, childrenOf, expanded, moveMany, moveOne, pickedRoots, selection } from '../../stores/app'
import type { DragHost } from './treeDrag'

let scroller: HTMLElement | null = null

export function setTreeScroller(element: HTMLElement | null): void {
  scroller = element
}

export const treeDragHost: DragHost = {
  nodes: () => appStore.nodes,
  pickedRootsWith: (id) => (selection.ids.length > 1 && selection.ids.includes(id) ? pickedRoots.value : []),
  isOpen: (id) => expanded.get(id) !== false,
  hasChildren: (id) => (childrenOf.value.get(id)?.length ?? 0) > 0,
  open: (id) => expanded.set(id, true),
  scroller: () => scroller,
  moveOne: (id, parentId) => void moveOne(id, parentId),
  moveMany: (ids, parentId) => void moveMany(ids, parentId),
}
