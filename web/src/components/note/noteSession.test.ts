import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../../api/fake'

// Fresh modules over a fresh fake host for each test: the failed-save texts are module state.
let fake: FakeHost

async function setUp(contents: string[]) {
  const { createNoteSession } = await import('./noteSession')
  const { appStore, loadNodes } = await import('../../stores/app')
  const { api } = await import('../../api')
  fake.signIn()
  appStore.user = { id: 'u-anna', username: 'anna' } as never
  appStore.serverUrl = 'https://notes.example.org'
  const ids: string[] = []
  for (const [i, content] of contents.entries()) {
    ids.push((await api.createNode({ name: `N${i}`, parent_id: null, role: 3, content, content_compiled: '' })).id)
  }
  await loadNodes()
  const shown = { id: ids[0] as string | null }
  const texts: Array<[string, boolean]> = []
  const editor = { setText: (text: string, reset: boolean) => texts.push([text, reset]) }
  const session = createNoteSession({ shownId: () => shown.id, editor: () => editor as never })
  await session.load(ids[0])
  fake.calls.length = 0
  return { session, ids, shown, texts, appStore }
}

const saves = () => fake.callsOf('update_node').map((c) => c.args as { id: string; patch: Record<string, string> })
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = (await import('../../api/fake')).installFakeHost()
  vi.useFakeTimers()
})
afterEach(async () => {
  vi.useRealTimers()
  ;(await import('../../api/bridge')).useBridge(null)
})

describe('saving a note', () => {
  it('turns the texts typed into a string only when it reads one, and saves the last', async () => {
    const { Text } = await import('@codemirror/state')
    const { session } = await setUp(['old'])
    const typed = ['a', 'ab', 'ab\n**c**'].map((t) => Text.of(t.split('\n')))
    const reads = typed.map((doc) => vi.spyOn(doc, 'toString'))
    for (const doc of typed) session.typed(doc)
    expect(session.state.dirty).toBe(true)
    expect(reads.map((r) => r.mock.calls.length)).toEqual([0, 0, 0])
    expect(session.state.text).toBe('ab\n**c**')
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    expect(saves().map((s) => s.patch.content)).toEqual(['ab\n**c**'])
    expect(reads.map((r) => r.mock.calls.length)).toEqual([0, 0, 1])
  })

  it('saves once, 400 ms after the last of three quick changes, with the text and its HTML only', async () => {
    const { session, ids } = await setUp(['old'])
    session.typed('a')
    await vi.advanceTimersByTimeAsync(150)
    session.typed('ab')
    await vi.advanceTimersByTimeAsync(150)
    session.typed('ab **c**')
    await vi.advanceTimersByTimeAsync(399)
    expect(saves()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await flush()
    expect(saves()).toHaveLength(1)
    const [{ id, patch }] = saves()
    expect(id).toBe(ids[0])
    expect(Object.keys(patch).sort()).toEqual(['content', 'content_compiled'])
    expect(patch.content).toBe('ab **c**')
    expect(patch.content_compiled).toContain('<strong>c</strong>')
    expect(session.state.dirty).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(saves()).toHaveLength(1)
  })

  it('puts the saved row into the list without asking for the list again, and a load asked before it cannot undo it', async () => {
    const { session, ids, appStore } = await setUp(['old', 'other'])
    const { loadNodes } = await import('../../stores/app')
    const before = appStore.nodes.map((n) => n.id)
    // A reload already on its way when the save lands answers with the row as it was.
    let answerList!: () => void
    const stale = fake.callsOf('list_nodes').length
    fake.handle('list_nodes', async () => {
      const rows = await (await import('../../api')).api.getNode(ids[0])
      await new Promise<void>((done) => (answerList = done))
      return [rows, ...appStore.nodes.filter((n) => n.id !== ids[0])]
    })
    const reload = loadNodes()
    session.typed('new text')
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    answerList()
    await reload
    expect(fake.callsOf('list_nodes')).toHaveLength(stale + 1)
    const saved = appStore.nodes.find((n) => n.id === ids[0])!
    expect(saved.updated_timestamp).toBe(session.state.known)
    expect(saved.content).toBeNull()
    expect(appStore.nodes.map((n) => n.id)).toEqual(before)
    expect(appStore.pending).toBe(2)
  })

  it('switching 100 ms after typing saves the first note before the second loads, with a fresh editor state', async () => {
    const { session, ids, shown, texts } = await setUp(['one', 'two'])
    session.typed('one!')
    await vi.advanceTimersByTimeAsync(100)
    shown.id = ids[1]
    await session.switchTo(ids[0], ids[1])
    const order = fake.calls.map((c) => c.name).filter((n) => n === 'update_node' || n === 'get_node')
    expect(order).toEqual(['update_node', 'get_node'])
    expect(saves()[0]).toMatchObject({ id: ids[0], patch: { content: 'one!' } })
    expect(texts.at(-1)).toEqual(['two', true])
    await vi.advanceTimersByTimeAsync(1000)
    expect(saves()).toHaveLength(1)
  })

  it('an id replaced by a sync keeps the pane as it is', async () => {
    const { session, ids } = await setUp(['x'])
    const { remapIds } = await import('../../stores/app')
    remapIds([[ids[0], 'srv-1']])
    await session.switchTo(ids[0], 'srv-1')
    expect(fake.callsOf('get_node')).toHaveLength(0)
    expect(session.state.loaded).toBe(true)
  })

  it('a newer stamp reloads only while nothing waits to be saved', async () => {
    const { session } = await setUp(['x'])
    session.typed('typing')
    session.stampChanged(session.state.known + 5)
    expect(fake.callsOf('get_node')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    session.stampChanged(session.state.known + 5)
    await flush()
    expect(fake.callsOf('get_node')).toHaveLength(1)
    session.stampChanged(session.state.known)
    await flush()
    expect(fake.callsOf('get_node')).toHaveLength(1)
  })
})

describe('before the window or the session goes', () => {
  it('writes the pending text at once and waits for every save on its way, also of a closed pane', async () => {
    const { session, ids } = await setUp(['one', 'two'])
    const { flushNoteSave } = await import('./noteSession')
    const other = (await import('./noteSession')).createNoteSession({ shownId: () => ids[1], editor: () => null })
    await other.load(ids[1])
    session.activate()
    fake.latency = 60
    session.typed('one, on its way')
    await vi.advanceTimersByTimeAsync(400)
    // The first pane closes with its save unanswered; the next one has typing waiting.
    session.deactivate()
    other.activate()
    other.typed('two, still waiting')
    fake.latency = 5
    let done = false
    void flushNoteSave().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(30)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(100)
    expect(done).toBe(true)
    expect(saves().map((s) => s.patch.content)).toEqual(['one, on its way', 'two, still waiting'])
  })

  it('signing out saves the note before the session closes', async () => {
    const { session } = await setUp(['one'])
    const { signOut } = await import('../../stores/app')
    session.activate()
    session.typed('last words')
    await signOut()
    const order = fake.calls.map((c) => c.name).filter((n) => n === 'update_node' || n === 'logout')
    expect(order).toEqual(['update_node', 'logout'])
  })
})

describe('a reload after a sync', () => {
  it('keeps what was typed while the note was fetched, and saves it', async () => {
    const { session, ids, texts } = await setUp(['old'])
    const { api } = await import('../../api')
    await api.updateNode(ids[0], { content: 'from the server' })
    fake.calls.length = 0
    const shown = texts.length
    fake.latency = 50
    session.stampChanged(session.state.known + 5)
    await vi.advanceTimersByTimeAsync(20)
    session.typed('old, typed meanwhile')
    await vi.advanceTimersByTimeAsync(40)
    expect(fake.callsOf('get_node')).toHaveLength(1)
    expect(texts.length).toBe(shown)
    expect(session.state.text).toBe('old, typed meanwhile')
    await vi.advanceTimersByTimeAsync(500)
    await flush()
    expect(saves().map((s) => s.patch.content)).toEqual(['old, typed meanwhile'])
  })
})

describe('a reload while a paste is saved', () => {
  // A new note gets its title (a rename, whose list reload brings a new stamp) while the pasted
  // text's save is still on its way: the fetched row is the empty note as it was before the paste.
  it('never shows the older text, and the next key keeps the paste', async () => {
    const { session, ids, texts, appStore } = await setUp([''])
    const { api } = await import('../../api')
    const { loadNodes } = await import('../../stores/app')
    const pasted = 'Вставленный текст. '.repeat(400)
    await api.updateNode(ids[0], { name: 'Заголовок' })
    fake.delays.set('update_node', 300)
    session.typed(pasted)
    await vi.advanceTimersByTimeAsync(400)
    // The rename's list reload lands while the paste's save is on its way.
    await loadNodes()
    session.stampChanged(appStore.nodes.find((n) => n.id === ids[0])!.updated_timestamp)
    await vi.advanceTimersByTimeAsync(1000)
    await flush()
    expect(texts.filter(([text]) => text !== pasted)).toEqual([['', true]])
    expect(session.state.text).toBe(pasted)
    session.typed(pasted + 'Ещё')
    await vi.advanceTimersByTimeAsync(1000)
    await flush()
    expect(fake.db.get(ids[0])?.content).toBe(pasted + 'Ещё')
  })
})

describe('a failed save', () => {
  it('shows its error, stays dirty, and is sent again before a switch', async () => {
    const { session, ids, shown, appStore } = await setUp(['one', 'two'])
    fake.fail('update_node', 'database error: database or disk is full', 1)
    session.typed('typed text')
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    expect(appStore.toast).toMatchObject({ text: 'На диске нет места: освободите место и повторите.\n(database or disk is full)', error: true })
    expect(session.state.dirty).toBe(true)
    shown.id = ids[1]
    await session.switchTo(ids[0], ids[1])
    expect(saves().map((s) => s.patch.content)).toEqual(['typed text', 'typed text'])
    expect(fake.db.get(ids[0])?.content).toBe('typed text')
  })

  it('keeps the text by note id: reopening the note shows it, still dirty, and it is saved once the host takes it', async () => {
    const { session, ids, shown, texts } = await setUp(['one', 'two'])
    fake.fail('update_node', 'disk full', 2)
    session.typed('keep me')
    shown.id = ids[1]
    await session.switchTo(ids[0], ids[1])
    expect(fake.db.get(ids[0])?.content).toBe('one')
    shown.id = ids[0]
    await session.switchTo(ids[1], ids[0])
    expect(texts.at(-1)).toEqual(['keep me', true])
    expect(session.state.dirty).toBe(true)
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    expect(fake.db.get(ids[0])?.content).toBe('keep me')
    expect(session.state.dirty).toBe(false)
  })

  it('is marked unsaved while it fails, sent again after a growing pause and at focus, and cleared once it lands', async () => {
    const { session, ids } = await setUp(['one'])
    const { saveFailed, saveFailure, flushNoteSave, RETRY_FIRST_MS } = await import('./noteSession')
    fake.fail('update_node', 'database or disk is full', 3)
    session.typed('typed on a full disk')
    await vi.advanceTimersByTimeAsync(400)
    await flush()
    expect(saveFailed(ids[0])).toBe(true)
    expect(saveFailure()).toBe('database or disk is full')
    expect(await flushNoteSave()).toBe(false)
    const tried = saves().length
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS - 1)
    expect(saves()).toHaveLength(tried)
    await vi.advanceTimersByTimeAsync(1)
    await flush()
    expect(saves()).toHaveLength(tried + 1)
    await vi.advanceTimersByTimeAsync(2 * RETRY_FIRST_MS - 1)
    expect(saves()).toHaveLength(tried + 1)
    // The failures are used up: the focus sends it at once, and it lands.
    window.dispatchEvent(new Event('focus'))
    await flush()
    expect(saves()).toHaveLength(tried + 2)
    expect(saveFailed(ids[0])).toBe(false)
    expect(saveFailure()).toBe('')
    expect(fake.db.get(ids[0])?.content).toBe('typed on a full disk')
    expect(await flushNoteSave()).toBe(true)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(saves()).toHaveLength(tried + 2)
  })

  it('does not mark the note dirty again when newer typing came meanwhile, and the newer text wins', async () => {
    const { session, ids } = await setUp(['one'])
    fake.latency = 50
    fake.fail('update_node', 'busy', 1)
    session.typed('first')
    await vi.advanceTimersByTimeAsync(400)
    session.typed('second')
    await vi.advanceTimersByTimeAsync(60)
    await flush()
    await vi.advanceTimersByTimeAsync(1000)
    await flush()
    expect(fake.db.get(ids[0])?.content).toBe('second')
    const { unsavedText } = await import('./noteSession')
    expect(unsavedText(ids[0])).toBeUndefined()
  })
})

describe('saves in turn', () => {
  it('sends each save in the order it was asked for, whatever its render costs, and goes on after a failed one', async () => {
    const { writeInTurn } = await import('./noteSession')
    const long = Array.from({ length: 60 }, (_, i) => `## ${i}\n\nТекст $x_${i}^2$ и **слово**.\n`).join('\n')
    const sent: string[] = []
    const write = async (patch: { content: string }) => void sent.push(patch.content.slice(0, 5))
    const failing = async (patch: { content: string }) => {
      sent.push(patch.content)
      throw new Error('boom')
    }
    await Promise.all([writeInTurn(long, write), writeInTurn('short', write), writeInTurn('x', failing).catch(() => {}), writeInTurn('after', write)])
    expect(sent).toEqual(['## 0\n', 'short', 'x', 'after'])
  })
})
