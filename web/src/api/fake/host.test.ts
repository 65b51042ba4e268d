import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../commands'
import { invoke, listen, useBridge } from '../bridge'
import { setLockScope } from '../constants'
import { FakeHost, percentDecode } from '.'

let fake: FakeHost

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  setLockScope(false)
})
afterEach(() => {
  useBridge(null)
  vi.useRealTimers()
})

const LOCAL_ID = /^local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

describe('nodes', () => {
  it('creates local nodes and lists them by role, order descending, then name', async () => {
    fake.signIn()
    const ws = await api.createNode({ name: 'W', parent_id: null, role: 1 })
    const b = await api.createNode({ name: 'b', parent_id: ws.id, role: 3 })
    await api.createNode({ name: 'a', parent_id: ws.id, role: 3 })
    const pinned = await api.createNode({ name: 'z', parent_id: ws.id, role: 3 })
    await api.setOrder(pinned.id, 5)
    expect(ws.id).toMatch(LOCAL_ID)
    expect(b).toMatchObject({ dirty: true, base_ts: null, deleted: false, user_id: 'u-anna' })
    expect((await api.listNodes()).map((n) => n.name)).toEqual(['W', 'z', 'a', 'b'])
    expect(Object.keys(b)).toHaveLength(25)
  })

  it('refuses moves as the store does', async () => {
    fake.signIn()
    const top = await api.createNode({ name: 'top', parent_id: null, role: 2 })
    const inner = await api.createNode({ name: 'inner', parent_id: top.id, role: 2 })
    const added = await api.addFile(new Uint8Array([1]), 'a.png', 'image/png', null)
    await expect(api.moveNode(added.node.id, top.id)).rejects.toBe('cannot move: files cannot be moved')
    await expect(api.moveNode(top.id, added.node.id)).rejects.toBe('cannot move: a file cannot contain notes')
    await expect(api.moveNode(top.id, inner.id)).rejects.toBe('cannot move: a note cannot be moved into itself')
    await expect(api.moveNode(top.id, top.id)).rejects.toBe('cannot move: a note cannot be moved into itself')
    await expect(api.moveNode(inner.id, 'local-gone')).rejects.toBe('cannot move: the destination no longer exists')
    await expect(api.updateNode('nope', { name: 'x' })).rejects.toBe('not found: nope')
    expect((await api.moveNode(inner.id, null)).parent_id).toBeNull()
  })

  it('deletes a subtree: unsent nodes at once, synced ones as marks until the next sync', async () => {
    fake.signIn()
    const top = await api.createNode({ name: 'top', parent_id: null, role: 2 })
    await api.createNode({ name: 'child', parent_id: top.id, role: 3 })
    await api.syncNow()
    await api.createNode({ name: 'new', parent_id: top.id, role: 3 })
    expect(await api.deleteNode(top.id)).toBe(3)
    expect(await api.listNodes()).toEqual([])
    expect(await api.pendingChanges()).toBe(2)
    await api.syncNow()
    expect(await api.pendingChanges()).toBe(0)
  })

  it('renames and removes tags, and finds notes with marked snippets', async () => {
    fake.signIn()
    await api.createNode({ name: 'Кошки', parent_id: null, role: 3, tags: 'pets, home', content: 'Про рыжего кота' })
    expect(await api.renameTag('PETS', '#animals')).toEqual({ changed: 1, too_long: 0, name: 'animals' })
    expect((await api.listNodes())[0].tags).toBe('animals, home')
    expect(await api.deleteTag('home')).toMatchObject({ changed: 1 })
    const [hit] = await api.search('кота')
    expect(hit.snippet).toContain('\u0001кота\u0002')
  })

  it('answers node commands only inside a session', async () => {
    await expect(api.listNodes()).rejects.toBe('not signed in')
  })
})

describe('files', () => {
  it('keeps the bytes and refuses what the host refuses', async () => {
    fake.signIn()
    const big = new Uint8Array(20_000_001)
    await expect(api.addFile(big, 'big.png', 'image/png', null)).rejects.toBe('the file is larger than the 20 MB the server accepts')
    await expect(api.addFile(new Uint8Array(1), 'a.exe', '', null)).rejects.toBe('unsupported file type: application/octet-stream')
    await expect(invoke('add_file', { name: 'a' })).rejects.toBe('expected the file as raw bytes')
    await expect(api.thumbPut('f', 'v', 'video' as 'image', '', new Uint8Array(1))).rejects.toBe('unknown thumbnail kind')
    const ok = await api.addFile(new Uint8Array(20_000_000), 'ok.jpg', 'image/jpg', null)
    expect(ok.node.metadata).toEqual({ filetype: 'image/jpeg', original_path: 'ok.jpg' })
    expect(ok.node.size).toBe(20_000_000)
  })

  it('reports which notes use a file by its placeholder address', async () => {
    fake.signIn()
    const { node, url } = await api.addFile(new Uint8Array(1), 'a.png', 'image/png', null)
    const n = await api.createNode({ name: 'n', parent_id: null, role: 3, content: `![a](${url})` })
    expect(await api.fileUsage()).toEqual({ [node.id]: [n.id] })
  })
})

describe('the router layer', () => {
  it.each([
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['get_node', {}, 'invalid args `id` for command `get_node`: command get_node missing required key id'],
    ['get_node', { id: 5 }, 'invalid args `id` for command `get_node`: invalid type: integer `5`, expected a string'],
    ['set_sync_interval', { seconds: -1 }, 'invalid args `seconds` for command `set_sync_interval`: invalid type: integer `-1`, expected u64'],
  ])('%s %j', async (name, args, text) => {
    await expect(invoke(name, args)).rejects.toBe(text)
  })

  it('refuses bytes sent to a keyed command', async () => {
    await expect(invoke('get_node', new Uint8Array(1))).rejects.toMatch(/expected a value for key id but the IPC call used a bytes payload/)
  })

  it('lets later features add commands, and injects failures and latency', async () => {
    vi.useFakeTimers()
    fake.handle('share_join', ({ code }) => ({ node_id: 'n', name: code, level: 1 }))
    fake.latency = 1000
    const joined = api.shareJoin('ABC')
    let done = false
    void joined.then(() => (done = true))
    await vi.advanceTimersByTimeAsync(999)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await joined).toEqual({ node_id: 'n', name: 'ABC', level: 1 })
    fake.latency = 0
    fake.fail('share_join', 'server returned 404: no such invitation', 1)
    await expect(api.shareJoin('ABC')).rejects.toBe('server returned 404: no such invitation')
  })

  it('answers copies, so a caller cannot change its state', async () => {
    fake.signIn()
    const n = await api.createNode({ name: 'n', parent_id: null, role: 3 })
    n.name = 'changed'
    expect((await api.getNode(n.id))!.name).toBe('n')
  })
})

describe('session, lock and sync', () => {
  it('signs in with and without a second factor', async () => {
    await expect(api.login('https://s', 'anna', 'wrong')).rejects.toMatch(/^server returned 401: /)
    expect(await api.login('https://s', 'anna', 'secret')).toEqual({ status: 'ok', user: { id: 'u-anna', username: 'anna' } })
    fake.accounts.push({ id: 'u-bob', username: 'bob', password: 'pw', totp: '123456' })
    const step = await api.login('https://s', 'bob', 'pw')
    expect(step).toMatchObject({ status: 'two_factor', user_id: 'u-bob' })
    const token = step.status === 'two_factor' ? step.pre_auth_token : ''
    await expect(api.verify2fa(token, '000000')).rejects.toMatch(/^server returned 401/)
    expect(await api.verify2fa(token, '123456')).toEqual({ id: 'u-bob', username: 'bob' })
    expect(await api.restoreSession()).toEqual({ user: { id: 'u-bob', username: 'bob' }, server_url: 'https://s', offline: false })
    await api.logout()
    expect(await api.restoreSession()).toBeNull()
  })

  it('needs the local PIN before the local storage, and keeps the two locks apart', async () => {
    await expect(api.createLocal('Анна')).rejects.toBe('a PIN is required for the local storage')
    await expect(api.lockSet('12345', null)).rejects.toBe('PIN: ровно 6 цифр')
    setLockScope(true)
    expect(await api.lockSet('123456', null)).toEqual({ result: 'ok', left: 0, secs: 0 })
    await expect(api.createLocal('   ')).rejects.toBe('укажите имя')
    expect(await api.createLocal(' Анна ')).toEqual({ user: { id: 'local', username: 'Анна' }, server_url: 'local', offline: false })
    expect((await api.listNodes()).map((n) => n.name)).toEqual(['Мои заметки', 'Заметки'])
    await expect(api.createLocal('Анна')).rejects.toBe('the local storage already exists')
    expect(await api.lockStatus()).toEqual({ set: true, len: 6, wait_secs: 0, biometric: false, damaged: false })
    setLockScope(false)
    expect((await api.lockStatus()).set).toBe(false)
    expect(await api.syncNow()).toMatchObject({ pushed_created: 0 })
  })

  it('throttles wrong PINs: four tries, then lock-outs', async () => {
    vi.useFakeTimers({ now: 1_000_000 })
    await api.lockSet('123456', null)
    const left = []
    for (let i = 0; i < 4; i++) left.push((await api.lockCheck('000000')).left)
    expect(left).toEqual([4, 3, 2, 1])
    expect(await api.lockCheck('000000')).toEqual({ result: 'wait', left: 0, secs: 30 })
    expect(await api.lockCheck('123456')).toMatchObject({ result: 'wait' })
    vi.setSystemTime(1_000_000 + 30_000)
    expect(await api.lockCheck('000000')).toEqual({ result: 'wait', left: 0, secs: 60 })
    vi.setSystemTime(1_000_000 + 90_000)
    expect(await api.lockCheck('123456')).toMatchObject({ result: 'ok' })
    expect(await api.lockSet('654321', '111111')).toMatchObject({ result: 'wrong', left: 4 })
  })

  it('sends sync-finished after a sync, and refuses a paused one', async () => {
    fake.signIn()
    const payloads: unknown[] = []
    const stop = await listen('sync-finished', (e) => payloads.push(e.payload))
    await api.createNode({ name: 'n', parent_id: null, role: 3 })
    const report = await api.syncNow()
    expect(report.pushed_created).toBe(1)
    expect(payloads).toEqual([report])
    await api.setSyncPaused(true)
    await expect(api.syncNow()).rejects.toBe('sync is paused')
    await api.setSyncPaused(false)
    fake.nextSync = 'network error: connection refused'
    await expect(api.syncNow()).rejects.toBe('network error: connection refused')
    stop()
    expect(fake.listenerCount('sync-finished')).toBe(0)
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(1)
  })
})

describe('percentDecode', () => {
  it.each([
    ['%41%zz%4', 'A%zz%4'],
    ['a+b', 'a+b'],
    ['%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82.txt', 'привет.txt'],
    ['%FF', '\uFFFD'],
  ])('%s', (text, decoded) => expect(percentDecode(text)).toBe(decoded))
})
