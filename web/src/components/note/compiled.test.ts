import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost } from '../../api/fake'

let fake: FakeHost

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../../api/fake')).installFakeHost()
  fake.signIn()
})
afterEach(async () => {
  vi.restoreAllMocks()
  ;(await import('../../api/bridge')).useBridge(null)
})

async function note(content: string): Promise<string> {
  const { api } = await import('../../api')
  return (await api.createNode({ name: 'N', parent_id: null, role: 3, content, content_compiled: '' })).id
}

describe('held notes', () => {
  it('writes the server HTML of each held note with its release, keeping its stamp and logging no edit', async () => {
    const { releaseHeldNotes } = await import('./compiled')
    const a = await note('**a**')
    const b = await note('b')
    const c = await note('c')
    for (const id of [a, b, c, 'missing']) fake.db.held.add(id)
    const stamp = fake.db.get(a)!.updated_timestamp
    const edits = () => fake.db.activity.filter((e) => e.kind === 'edit').length
    const before = edits()
    let reads = 0
    fake.handle('get_node', ({ id }) => {
      if (id === b && reads++ === 0) throw 'database is locked'
      const node = fake.db.get(id)
      const read = node ? structuredClone(node) : null
      // A note typed into while its HTML was rendered keeps its own.
      if (id === c) fake.db.update(c, { content: 'typed' })
      return read
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await releaseHeldNotes()).toBe(2)
    expect(fake.db.get(a)?.content_compiled).toContain('<strong>a</strong>')
    expect(fake.db.get(a)?.updated_timestamp).toBe(stamp)
    expect(fake.callsOf('update_node')).toHaveLength(0)
    expect(edits()).toBe(before + 1)
    expect([...fake.db.held].sort()).toEqual([b, c].sort())
    expect(error).toHaveBeenCalledWith('could not prepare an imported note', b, 'database is locked')
  })

  it('does nothing without held notes', async () => {
    const { releaseHeldNotes } = await import('./compiled')
    expect(await releaseHeldNotes()).toBe(0)
    expect(fake.callsOf('release_held')).toHaveLength(0)
  })
})

describe('rebuilding notes with code', () => {
  it('writes only notes with a fence line and reports progress', async () => {
    const { rebuildCompiledNotes } = await import('./compiled')
    const { loadNodes } = await import('../../stores/app')
    const code = await note('text\n   ```js\nx\n```')
    await note('no code ``` here')
    await loadNodes()
    const seen: Array<[number, number]> = []
    expect(await rebuildCompiledNotes((d, t) => seen.push([d, t]))).toBe(1)
    expect(fake.callsOf('update_node').map((c) => (c.args as Record<string, unknown>).id)).toEqual([code])
    expect(seen).toEqual([
      [0, 2],
      [1, 2],
      [2, 2],
    ])
  })
})
