import { describe, expect, it } from 'vitest'
import type { LocalNode } from '../api/types'
import { mergeSettingsGroups, platformLabel, serverSettingsGroups, settingsNodeOf, syncedWhenText } from './settingsSync'

const entry = { at: 5, by: 'mac', v: { theme: 'dark' } }

describe('the server entries', () => {
  it.each([
    ['no metadata', null, {}],
    ['metadata a text', 'x', {}],
    ['settings an array', { settings: [] }, {}],
    ['groups a number', { settings: { groups: 3 } }, {}],
    ['a good entry', { settings: { groups: { look: entry } } }, { look: entry }],
    ['by not text', { settings: { groups: { look: { ...entry, by: 7 } } } }, { look: { ...entry, by: '' } }],
    ['at a text, v an array', { settings: { groups: { look: { ...entry, at: '5' }, notes: { ...entry, v: [] } } } }, {}],
    ['at not finite', { settings: { groups: { look: { ...entry, at: Infinity } } } }, {}],
  ])('%s', (_name, metadata, expected) => {
    expect(serverSettingsGroups(metadata)).toEqual(expected)
  })

  it('keeps a group named __proto__ a plain member', () => {
    const read = serverSettingsGroups(JSON.parse('{"settings":{"groups":{"__proto__":{"at":1,"by":"","v":{"polluted":true}}}}}'))
    expect(Object.keys(read)).toEqual(['__proto__'])
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(Object.getPrototypeOf(read)).toBe(Object.prototype)
  })
})

describe('merging written groups into the metadata', () => {
  it.each([
    ['not an object', 'kanban', {}],
    ['an array', [1], {}],
    ['other members and groups', { kanban: { columns: [] }, settings: { groups: { notes: entry, look: { at: 1 } }, extra: 1 } }, { kanban: { columns: [] } }],
  ])('%s', (_name, metadata, kept) => {
    const merged = mergeSettingsGroups(metadata, { look: entry })
    expect(merged).toMatchObject(kept)
    expect(Object.keys(merged.settings as object)).toEqual(['groups'])
    const groups = (merged.settings as { groups: Record<string, unknown> }).groups
    expect(groups.look).toEqual(entry)
    if (_name === 'other members and groups') expect(groups.notes).toEqual(entry)
  })
})

const ws = (id: string, user_id: string, created: number, extra: Partial<LocalNode> = {}) =>
  ({ id, user_id, role: 1, created_timestamp: created, deleted: false, ...extra }) as LocalNode

describe('the settings node', () => {
  it.each([
    ['the earliest own workspace', [ws('b', 'me', 20), ws('a', 'me', 30), ws('c', 'me', 20)], 'me', 'b'],
    ['one made here, never synced', [ws('shared', 'bob', 1), ws('fresh', '', 50)], 'me', 'fresh'],
    ["another person's only", [ws('shared', 'bob', 1)], 'me', null],
    ['the own id not known', [ws('mine', 'me', 1), ws('shared', 'bob', 0)], null, null],
    ['categories and deleted ones', [ws('cat', 'me', 0, { role: 2 }), ws('gone', 'me', 0, { deleted: true }), ws('ok', 'me', 9)], 'me', 'ok'],
    ['no workspaces', [], 'me', null],
  ])('%s', (_name, nodes, own, expected) => {
    expect(settingsNodeOf(nodes, own)?.id ?? null).toBe(expected)
  })
})

describe('labels', () => {
  it.each([
    ['MacIntel', 'Mac'],
    ['Win32', 'Windows'],
    ['Linux x86_64', 'Linux'],
    ['', 'Linux'],
  ])('%s', (platform, label) => expect(platformLabel(platform)).toBe(label))

  it('names today by its time and another day by its date', () => {
    const ref = new Date(2026, 2, 10, 18, 0).getTime()
    expect(syncedWhenText(new Date(2026, 2, 10, 9, 5).getTime(), ref)).toBe('сегодня в 09:05')
    expect(syncedWhenText(new Date(2026, 2, 3, 12, 0).getTime(), ref)).toBe('3 марта в 12:00')
  })
})
