import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// Fresh modules for each test: the marks seen and the refusal are module state.
beforeEach(() => {
  vi.resetModules()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

async function setUp(saved: boolean, error = '') {
  const { notePaneHooks } = await import('../lib/notePaneHooks')
  const { INPUT_MARK_KEY_CODE, watchInputMarks, MARK_WAIT_MS } = await import('../lib/inputMark')
  const closing = await import('./closing')
  const target = new EventTarget() as Window
  watchInputMarks(target)
  const order: string[] = []
  target.addEventListener('keydown', (e) => order.push((e as KeyboardEvent).key))
  notePaneHooks.flushPendingSave = async () => {
    order.push('flush')
    return saved
  }
  notePaneHooks.saveFailure = () => error
  const key = (k: string, keyCode = 0) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, keyCode }))
  return { ...closing, order, key, mark: () => key('Unidentified', INPUT_MARK_KEY_CODE), MARK_WAIT_MS }
}

describe('the write before the window goes', () => {
  it('waits for the host’s mark, so the keys sent before it are in, and keeps the mark from the page', async () => {
    const { flushForHost, order, key, mark } = await setUp(true)
    const answer = flushForHost({ why: 'close', afterMark: 1 })
    await vi.advanceTimersByTimeAsync(0)
    key('а')
    key('б')
    expect(order).toEqual(['а', 'б'])
    mark()
    expect(await answer).toBe(true)
    expect(order).toEqual(['а', 'б', 'flush'])
    // A mark that came before the request was asked for counts too.
    mark()
    expect(await flushForHost({ why: 'close', afterMark: 2 })).toBe(true)
  })

  it('writes anyway once a lost mark has been waited for, and does not wait for it again', async () => {
    const { flushForHost, order, MARK_WAIT_MS } = await setUp(true)
    const answer = flushForHost({ why: 'quit', afterMark: 1 })
    await vi.advanceTimersByTimeAsync(MARK_WAIT_MS - 1)
    expect(order).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(await answer).toBe(true)
    expect(await flushForHost({ why: 'quit', afterMark: 1 })).toBe(true)
    expect(order).toEqual(['flush', 'flush'])
  })

  it.each([
    ['database error: database or disk is full', 'Не удалось сохранить заметку: на диске нет места. Освободите место и закройте окно снова.'],
    ['could not write the note (os error 28)', 'Не удалось сохранить заметку: на диске нет места. Освободите место и закройте окно снова.'],
    ['disk I/O error', 'Не удалось сохранить заметку. Текст остаётся в окне; закройте окно снова, когда причина будет устранена.'],
  ])('a close whose save failed (%s) is refused and says why', async (error, text) => {
    const { flushForHost, closeRefusal, closeRefusalText } = await setUp(false, error)
    expect(await flushForHost({ why: 'close', afterMark: 0 })).toBe(false)
    expect(closeRefusal).toEqual({ open: true, error })
    expect(closeRefusalText(closeRefusal.error)).toBe(text)
  })

  it('quitting and restarting are not asked: the host goes anyway', async () => {
    const { flushForHost, closeRefusal } = await setUp(false, 'database or disk is full')
    expect(await flushForHost({ why: 'quit' })).toBe(false)
    expect(await flushForHost({ why: 'restart' })).toBe(false)
    expect(closeRefusal.open).toBe(false)
  })
})
