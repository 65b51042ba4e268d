import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { readBoard, setCardColumn } from '../../lib/board'
import { createBoardSaver } from './boardSaver'

function setup(fail: (n: number) => boolean = () => false) {
  const stored = ref<unknown>({ keep: 1 })
  const calls: Record<string, unknown>[] = []
  const errors: string[] = []
  let reloads = 0
  const saver = createBoardSaver({
    id: () => 'f',
    metadata: () => stored.value,
    update: async (_id, metadata) => {
      calls.push(metadata)
      await new Promise((r) => setTimeout(r, 5))
      if (fail(calls.length)) throw new Error('database is locked')
      // The node list lags behind: it is only refreshed on reload.
    },
    written: () => {
      reloads++
    },
    failed: (t) => errors.push(t),
  })
  return { stored, calls, errors, saver, reloads: () => reloads }
}

describe('board saver', () => {
  it('keeps two quick moves, the second written on top of the first', async () => {
    const t = setup()
    const b0 = t.saver.board.value
    const b1 = setCardColumn(b0, 'n1', '2')
    void t.saver.save(b1)
    const b2 = setCardColumn(t.saver.board.value, 'n2', '3')
    const done = t.saver.save(b2)
    expect(t.saver.board.value.cardColumns).toEqual({ n1: '2', n2: '3' })
    await done
    expect(t.calls).toHaveLength(2)
    expect(t.calls[0]).toMatchObject({ keep: 1, kanban: { cardColumns: { n1: '2' } } })
    expect(t.calls[1]).toMatchObject({ keep: 1, kanban: { cardColumns: { n1: '2', n2: '3' } } })
    expect(t.saver.optimistic.value).toBeNull()
    expect(readBoard(t.stored.value).cardColumns).toEqual({})
    expect(t.reloads()).toBe(2)
  })

  it('shows the error and returns to the stored board once the queue is empty', async () => {
    const t = setup((n) => n === 1)
    await t.saver.save(setCardColumn(t.saver.board.value, 'n1', '1'))
    expect(t.errors).toEqual(['База заметок занята: повторите чуть позже.\n(database is locked)'])
    expect(t.saver.optimistic.value).toBeNull()
    expect(t.saver.board.value.cardColumns).toEqual({})
    expect(t.stored.value).toEqual({ keep: 1 })
  })

  it('a reset drops only the board key and shows the default columns at once', async () => {
    const t = setup()
    await t.saver.save(setCardColumn(t.saver.board.value, 'n1', '1'))
    const done = t.saver.save(null)
    expect(t.saver.board.value.cardColumns).toEqual({})
    await done
    expect(t.calls[1]).toEqual({ keep: 1 })
  })
})
