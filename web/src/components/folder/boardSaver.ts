// Board changes show at once and are written one after another, each on top of the metadata the
// previous write produced: the node list may not have caught up yet, and building on it would
// undo the move before.
import { errorMessage } from '../../lib/hostErrors'
import { computed, shallowRef } from 'vue'
import { dropBoard, readBoard, writeBoard, type Board } from '../../lib/board'

export interface BoardSaverDeps {
  id: () => string
  /** The folder's metadata as the node list has it. */
  metadata: () => unknown
  update: (id: string, metadata: Record<string, unknown>) => Promise<unknown>
  /** Runs after each successful write: reload the nodes, schedule a sync. */
  written: () => Promise<void> | void
  failed: (text: string) => void
}

export function createBoardSaver(deps: BoardSaverDeps) {
  const optimistic = shallowRef<Board | null>(null)
  let last: { metadata: Record<string, unknown> } | null = null
  let queued = 0
  let tail: Promise<void> = Promise.resolve()

  const board = computed(() => optimistic.value ?? readBoard(deps.metadata()))

  /** `null` removes the stored board, bringing back the default columns. */
  function save(next: Board | null): Promise<void> {
    optimistic.value = next ?? readBoard(null)
    const id = deps.id()
    queued++
    tail = tail.then(async () => {
      const base = last ? last.metadata : deps.metadata()
      const metadata = next ? writeBoard(base, next) : dropBoard(base)
      try {
        await deps.update(id, metadata)
        last = { metadata }
        await deps.written()
      } catch (e) {
        last = null
        deps.failed(errorMessage(e))
      } finally {
        if (--queued === 0) {
          optimistic.value = null
          last = null
        }
      }
    })
    return tail
  }

  return { board, optimistic, save, busy: () => queued > 0 }
}
