import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost, type NodeDb } from '../api/fake'
import { ROLE } from '../api/constants'
import type { LocalNode } from '../api/types'
import { setTheme } from './appearance'
import { appStore, loadNodes, resetSession, startSession } from './app'
import { reloadSettingsForTests, uiSettings, updateSettings } from './settings'
import { answerSettingsAsk, followSettings, LOCAL_CHANGE_MS, setSettingsGroup, setSettingsSync, settingsAsk, settingsNode } from './settingsSync'

let fake: FakeHost
let db: NodeDb
let stop: () => void

const SERVER = 'https://notes.example.org'
const writes = () => fake.callsOf('update_node').map((c) => c.args as { id: string; patch: { metadata: Record<string, unknown> } })
const groupsIn = (metadata: unknown) => (metadata as { settings: { groups: Record<string, { by: string; v: Record<string, unknown> }> } }).settings.groups

function workspace(name: string, userId: string, created: number, metadata: unknown = null): LocalNode {
  const node = db.create({ name, role: ROLE.workspace, parent_id: null, metadata } as never)
  node.user_id = userId
  node.created_timestamp = created
  return node
}

const otherComputer = (at: number, v: Record<string, unknown>) => ({ settings: { groups: { look: { at, by: 'ноутбук', v } } } })

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-12-16T09:00:00Z') })
  fake = installFakeHost()
  localStorage.clear()
  reloadSettingsForTests()
  resetSession()
  db = fake.signIn('anna', SERVER)
  startSession({ id: 'u-anna', username: 'anna' }, SERVER, false)
  uiSettings.syncEvery = 0
  stop = followSettings()
})

afterEach(() => {
  stop()
  answerSettingsAsk('cancel')
  resetSession()
  vi.clearAllTimers()
  vi.useRealTimers()
})

describe('the settings node', () => {
  it("is the user's own workspace before the account is loaded, never another person's", async () => {
    workspace('Общая с Борисом', 'u-boris', 1)
    const own = workspace('Моё', 'u-anna', 5)
    await loadNodes()
    expect(appStore.me).toBeNull()
    expect(settingsNode.value?.id).toBe(own.id)
  })

  it("writes nothing when only another person's workspace is there", async () => {
    const shared = workspace('Общая с Борисом', 'u-boris', 1, otherComputer(100, { theme: 'dark' }))
    await loadNodes()
    setSettingsSync(true)
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 2)
    setTheme('light')
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 2)
    expect(settingsAsk.open).toBe(false)
    expect(writes()).toEqual([])
    expect(uiSettings.theme).toBe('light')
    expect(db.get(shared.id)?.metadata).toEqual(otherComputer(100, { theme: 'dark' }))
  })
})

describe('switching on', () => {
  it('pushes every ticked group at once when the server holds none, keeping the other metadata', async () => {
    const node = workspace('Моё', 'u-anna', 5, { kanban: { columns: [] } })
    await loadNodes()
    setSettingsSync(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(settingsAsk.open).toBe(false)
    const [write] = writes()
    expect(write.id).toBe(node.id)
    expect(write.patch.metadata.kanban).toEqual({ columns: [] })
    expect(Object.keys(groupsIn(write.patch.metadata))).toEqual(['look', 'notes', 'recents', 'widths'])
    expect(groupsIn(write.patch.metadata).look.by).toBe('velmar-test')
  })

  it.each([
    ['cancel', false, 'system', []],
    ['server', true, 'dark', ['look', 'notes', 'recents', 'widths']],
    ['here', true, 'system', ['look', 'notes', 'recents', 'widths']],
  ] as const)('asks when the server holds a group; %s', async (answer, on, theme, written) => {
    workspace('Моё', 'u-anna', 5, otherComputer(Date.now() - 60_000, { theme: 'dark' }))
    await loadNodes()
    setSettingsSync(true)
    expect(settingsAsk).toMatchObject({ open: true, groups: ['look', 'notes', 'recents', 'widths'], whole: true, by: 'ноутбук' })
    answerSettingsAsk(answer)
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 2)
    expect(uiSettings.syncPrefs.on).toBe(on)
    expect(uiSettings.theme).toBe(theme)
    const last = writes().at(-1)
    expect(last ? Object.keys(groupsIn(last.patch.metadata)).sort() : []).toEqual([...written].sort())
    // "From the server" writes only what the server lacked; the pulled look keeps its author.
    if (answer === 'server') expect(writes()).toHaveLength(1)
    if (answer === 'server') expect(groupsIn(last!.patch.metadata).look.by).toBe('ноутбук')
    if (answer === 'here') expect(groupsIn(last!.patch.metadata).look.v.theme).toBe('system')
  })

  it('a group ticked alone is asked alone, and cancelling unticks it', async () => {
    workspace('Моё', 'u-anna', 5, otherComputer(1, { theme: 'dark' }))
    await loadNodes()
    uiSettings.syncPrefs.on = true
    setSettingsGroup('look', false)
    setSettingsGroup('look', true)
    expect(settingsAsk).toMatchObject({ open: true, groups: ['look'], whole: false })
    answerSettingsAsk('cancel')
    expect(uiSettings.syncPrefs.on).toBe(true)
    expect(uiSettings.syncPrefs.groups.look).toBe(false)
  })
})

describe('following both ways', () => {
  async function syncedOnce(): Promise<LocalNode> {
    const node = workspace('Моё', 'u-anna', 5)
    await loadNodes()
    setSettingsSync(true)
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 2)
    fake.calls.length = 0
    return node
  }

  it('pushes the look once, 1.5 s after the last of a burst of changes', async () => {
    await syncedOnce()
    setTheme('dark')
    await vi.advanceTimersByTimeAsync(1000)
    updateSettings({ tint: true })
    await vi.advanceTimersByTimeAsync(1000)
    setTheme('light')
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS - 10)
    expect(writes()).toEqual([])
    await vi.advanceTimersByTimeAsync(20)
    expect(writes()).toHaveLength(1)
    expect(groupsIn(writes()[0].patch.metadata).look.v).toMatchObject({ theme: 'light', tint: true })
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 3)
    expect(writes()).toHaveLength(1)
  })

  it('pulls a newer server entry at the next node list and sends nothing back', async () => {
    const node = await syncedOnce()
    const stored = db.get(node.id)!
    const groups = groupsIn(stored.metadata) as Record<string, unknown>
    groups.look = { at: Date.now() + 1000, by: 'ноутбук', v: { theme: 'dark', look: { zoom: 120 } } }
    await loadNodes()
    expect(uiSettings.theme).toBe('dark')
    expect(uiSettings.look.zoom).toBe(120)
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 3)
    expect(writes()).toEqual([])
  })

  it('leaves an unticked group alone both ways', async () => {
    const node = await syncedOnce()
    setSettingsGroup('notes', false)
    const groups = groupsIn(db.get(node.id)!.metadata) as Record<string, unknown>
    groups.notes = { at: Date.now() + 1000, by: 'ноутбук', v: { sort: 'name' } }
    await loadNodes()
    expect(uiSettings.sort).not.toBe('name')
    updateSettings({ calendar: false })
    await vi.advanceTimersByTimeAsync(LOCAL_CHANGE_MS * 2)
    expect(writes()).toEqual([])
    expect((groupsIn(db.get(node.id)!.metadata) as Record<string, { by: string }>).notes.by).toBe('ноутбук')
  })
})
