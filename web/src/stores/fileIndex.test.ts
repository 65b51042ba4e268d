import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../api/fake'
import type { IndexState } from '../api'

vi.mock('../lib/pdf', () => ({ pdfPageTexts: vi.fn(async (bytes: Uint8Array) => (bytes.length > 0 ? ['page one', 'page two'] : null)) }))

let fake: FakeHost
let index: typeof import('./fileIndex')

const state = (done: number, pdf: [string, string] | null = null): IndexState => ({ total: 10, done, empty: 1, waiting: 0, pdf })

/** index_step answers these states in turn, then the last one again. */
function script(states: IndexState[]): void {
  let i = 0
  fake.handle('index_step', () => states[Math.min(i++, states.length - 1)])
}

const settle = () => vi.advanceTimersByTimeAsync(1000)

beforeEach(async () => {
  vi.resetModules()
  vi.useFakeTimers()
  fake = (await import('../api/fake')).installFakeHost()
  const db = fake.signIn()
  db.addFile(new Uint8Array([1, 2, 3]), 'a.pdf', 'application/pdf', null)
  fake.handle('index_put', () => null)
  fake.handle('index_state', () => state(99))
  index = await import('./fileIndex')
})
afterEach(async () => {
  vi.useRealTimers()
  ;(await import('../api/bridge')).useBridge(null)
})

describe('the file text index driver', () => {
  it('steps by 8 until done repeats, sends PDF page texts and restarts the count after them', async () => {
    const pdf = fake.db.list().find((n) => n.name === 'a.pdf')!
    script([state(0), state(2, [pdf.id, 'v7']), state(2), state(4), state(4)])
    index.runFileIndex()
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('index_step')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(19)
    expect(fake.callsOf('index_step')).toHaveLength(1)
    await settle()
    expect(fake.callsOf('index_step').map((c) => c.args)).toEqual(Array(5).fill({ limit: 8 }))
    expect(fake.callsOf('index_put').map((c) => c.args)).toEqual([{ id: pdf.id, version: 'v7', pages: ['page one', 'page two'] }])
    expect(fake.callsOf('index_state')).toHaveLength(1)
    expect(index.fileIndexState.value).toEqual(state(99))
  })

  it('sends null pages for a PDF it cannot read', async () => {
    fake.handle('file_data', () => new Uint8Array(0))
    script([state(0, ['gone', 'v1']), state(1), state(1)])
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_put').map((c) => c.args)).toEqual([{ id: 'gone', version: 'v1', pages: null }])
  })

  it('runs one more pass when started while running', async () => {
    script([state(3)])
    index.runFileIndex()
    index.runFileIndex()
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_step')).toHaveLength(4)
    expect(fake.callsOf('index_state')).toHaveLength(2)
  })

  it('stops after the step in flight, the stop winning over a rerun, and runs again on the next start', async () => {
    script([state(1), state(2), state(3)])
    index.runFileIndex()
    index.stopFileIndex()
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_step')).toHaveLength(1)
    expect(fake.callsOf('index_state')).toHaveLength(0)
    expect(index.fileIndexState.value).toEqual(state(1))
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_step')).toHaveLength(4)
  })

  it('ends silently on a failed step and starts again later', async () => {
    script([state(1)])
    fake.fail('index_step', 'database is locked', 1)
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_step')).toHaveLength(1)
    expect(index.fileIndexState.value).toBeNull()
    index.runFileIndex()
    await settle()
    expect(fake.callsOf('index_step')).toHaveLength(3)
  })
})
