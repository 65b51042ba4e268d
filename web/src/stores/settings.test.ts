import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from '../api/fake'
import { lookDefaults, normalizeLook } from '../lib/look'
import {
  applyGroup,
  carryLocalSettings,
  clearLocalProfile,
  LOCAL_COMMANDS_KEY,
  LOCAL_KEY,
  localFavorites,
  normalizeSettings,
  readGroup,
  reloadSettingsForTests,
  saveSettings,
  SERVER_KEY,
  setSidebar,
  setSyncEvery,
  startSyncTimers,
  stopSyncTimers,
  switchProfile,
  toggleNoteLocked,
  uiSettings,
  updateSettings,
} from './settings'

const stored = (key: string) => JSON.parse(localStorage.getItem(key)!)

describe('reading stored settings', () => {
  it.each([
    [{ sidebar: 500 }, { sidebar: 420 }],
    [{ sidebar: 0 }, { sidebar: 288 }],
    [{ sidebar: 100 }, { sidebar: 220 }],
    [{ sidebar: 300.6 }, { sidebar: 301 }],
    [{ sidebar: '300' }, { sidebar: 288 }],
    [{ syncEvery: 120 }, { syncEvery: 60 }],
    [{ syncEvery: 0 }, { syncEvery: 0 }],
    [
      { accent: 'grey', customAccent: '#123456' },
      { accent: 'custom', customAccent: '#666666' },
    ],
    [{ accent: 'purple' }, { accent: 'purple' }],
    [{ accent: 'mauve' }, { accent: 'teal' }],
    [{ customAccent: 'ABC' }, { customAccent: '#aabbcc' }],
    [{ customAccent: ' #A1B2C3 ' }, { customAccent: '#a1b2c3' }],
    [{ customAccent: '#abcd' }, { customAccent: '#7c3aed' }],
    [{ mode: 'preview' }, { mode: 'edit' }],
    [{ filesTile: 300 }, { filesTile: 180 }],
    [{ filesTile: 120 }, { filesTile: 120 }],
    [{ filesSort: 'links' }, { filesSort: 'links' }],
    [{ filesSort: 'colour' }, { filesSort: 'date' }],
    [{ lockWall: 'aurora' }, { lockWall: 'aurora' }],
    [{ lockWall: 'moon' }, { lockWall: 'night' }],
    [{ recentsLimit: 7 }, { recentsLimit: 5 }],
    [{ lockAfter: 15 }, { lockAfter: 15 }],
    [
      { sort: 'updated', folderView: 'grid' },
      { sort: 'updated', folderView: 'list' },
    ],
    [{ theme: 'sepia' }, { theme: 'system' }],
    // "anything but false" flags stay on for anything else; "only true" flags need a stored true
    [
      { autoBackup: 0, toc: null, live: 'no', lockAtStart: 0 },
      { autoBackup: true, toc: true, live: true, lockAtStart: true },
    ],
    [
      { autoBackup: false, calendar: false, recentsClear: false },
      { autoBackup: false, calendar: false, recentsClear: false },
    ],
    [
      { collapsed: 1, tint: 'true', lockOnHide: {} },
      { collapsed: false, tint: false, lockOnHide: false },
    ],
    [
      { collapsed: true, tint: true, lockOnHide: true },
      { collapsed: true, tint: true, lockOnHide: true },
    ],
    [{ locked: { a: true, b: 1, ['x'.repeat(80)]: true, ['y'.repeat(79)]: true } }, { locked: { a: true, ['y'.repeat(79)]: true } }],
    [
      { focusTitle: true, query: 'q', tagFilter: ['a'] },
      { focusTitle: false, query: '', tagFilter: [] },
    ],
  ])('%j reads as %j', (record, expected) => {
    expect(normalizeSettings(record)).toMatchObject(expected)
  })

  it('reads the shared-settings state with every group on unless stored off', () => {
    expect(
      normalizeSettings({ syncPrefs: { on: 1, groups: { look: false, notes: 0 }, at: { look: 5, notes: '9' }, seen: { widths: '{}' } } }).syncPrefs,
    ).toEqual({
      on: false,
      groups: { look: false, notes: true, recents: true, widths: true },
      at: { look: 5, notes: 0, recents: 0, widths: 0 },
      seen: { look: '', notes: '', recents: '', widths: '{}' },
    })
  })

  it.each([
    [{ readSize: '20' }, { readSize: 17 }],
    [{ readSize: 30 }, { readSize: 22 }],
    [{ readSize: 16.6 }, { readSize: 17 }],
    [{ zoom: 83 }, { zoom: 83 }],
    [{ leading: 'airy' }, { leading: 1.92 }],
    [{ leading: 1.777 }, { leading: 1.78 }],
    [{ measure: 'wide' }, { measure: 84 }],
    [{ measure: 200 }, { measure: 110 }],
    [
      { syntax: 'monokai', codeFont: 'lilex', readFont: 'jetbrains-mono' },
      { syntax: 'velmar', codeFont: 'lilex', readFont: 'literata' },
    ],
    [
      { tableFit: 'yes', wrapCode: true, density: 'compact', codeHead: 'never' },
      { tableFit: true, wrapCode: true, density: 'compact', codeHead: 'always' },
    ],
  ])('look %j reads as %j', (look, expected) => {
    expect(normalizeLook(look)).toMatchObject(expected)
  })

  it('reads a look that is not an object as the defaults', () => {
    expect(normalizeLook('wide')).toEqual(lookDefaults)
  })
})

describe('profiles and saving', () => {
  let fake: FakeHost
  beforeEach(() => {
    fake = installFakeHost()
    localStorage.clear()
    localStorage.setItem(SERVER_KEY, JSON.stringify({ theme: 'dark', accent: 'custom', customAccent: '#123456', sidebar: 300, sort: 'name' }))
    reloadSettingsForTests()
  })
  afterEach(() => {
    reloadSettingsForTests()
    vi.useRealTimers()
  })

  it('writes the stored fields in order, without the screen-only ones', () => {
    uiSettings.query = 'поиск'
    uiSettings.mode = 'preview'
    saveSettings()
    const record = stored(SERVER_KEY)
    expect(Object.keys(record).slice(0, 4)).toEqual(['theme', 'mode', 'sidebar', 'collapsed'])
    expect(Object.keys(record).at(-1)).toBe('calendar')
    expect(record).not.toHaveProperty('query')
    expect(record.mode).toBe('preview')
  })

  it('starts the local profile from the theme and accents alone, and never touches the server record there', () => {
    switchProfile(true)
    expect(stored(LOCAL_KEY)).toMatchObject({ theme: 'dark', accent: 'custom', customAccent: '#123456', sidebar: 288, sort: 'manual' })
    const before = localStorage.getItem(SERVER_KEY)
    setSidebar(400)
    updateSettings({ sort: 'created', recentsLimit: 10 })
    toggleNoteLocked('n1')
    expect(localStorage.getItem(SERVER_KEY)).toBe(before)
    expect(stored(LOCAL_KEY)).toMatchObject({ sidebar: 400, sort: 'created', recentsLimit: 10, locked: { n1: true } })
    switchProfile(false)
    expect(uiSettings).toMatchObject({ sidebar: 300, sort: 'name' })
    switchProfile(true)
    expect(uiSettings.sidebar).toBe(400)
  })

  it('clears the local profile, keeping the look of a current one', () => {
    localStorage.setItem(LOCAL_COMMANDS_KEY, '[]')
    switchProfile(true)
    setSidebar(400)
    clearLocalProfile()
    expect(localStorage.getItem(LOCAL_COMMANDS_KEY)).toBeNull()
    expect(uiSettings).toMatchObject({ sidebar: 288, theme: 'dark', customAccent: '#123456' })
    expect(stored(LOCAL_KEY).sidebar).toBe(288)
    switchProfile(false)
    clearLocalProfile()
    expect(localStorage.getItem(LOCAL_KEY)).toBeNull()
  })

  it('carries the local favourites and look into the stored server record', () => {
    localStorage.setItem(SERVER_KEY, JSON.stringify({ theme: 'light', favorites: { 'https://n.example': ['a', 'b'] } }))
    localStorage.setItem(LOCAL_KEY, JSON.stringify({ theme: 'dark', tint: true, favorites: { local: ['x'] }, sidebar: 400 }))
    switchProfile(true)
    carryLocalSettings('https://n.example', ['b', 'c', 'c'], true)
    const record = stored(SERVER_KEY)
    expect(record.favorites).toEqual({ 'https://n.example': ['a', 'b', 'c'] })
    expect(record).toMatchObject({ theme: 'dark', tint: true })
    expect(record).not.toHaveProperty('sidebar')
    expect(record).not.toHaveProperty('look')
    expect(localFavorites()).toEqual(['x'])
  })

  it('takes a group over field by field and copies it deeply', () => {
    applyGroup('notes', { sort: 'bogus', toc: false, theme: 'light' })
    expect(uiSettings).toMatchObject({ sort: 'manual', toc: false, theme: 'dark' })
    const look = readGroup('look')
    expect(Object.keys(look)).toEqual(['theme', 'accent', 'customAccent', 'look', 'tint'])
    ;(look.look as { zoom: number }).zoom = 140
    expect(uiSettings.look.zoom).toBe(100)
  })

  it('sends the interval and runs the backup at once and every hour; failures stay quiet', async () => {
    vi.useFakeTimers()
    fake.fail('backup_auto', 'disk full')
    startSyncTimers()
    setSyncEvery(300)
    setSyncEvery(45)
    await vi.advanceTimersByTimeAsync(2 * 3_600_000)
    stopSyncTimers()
    await vi.advanceTimersByTimeAsync(3_600_000)
    expect(fake.callsOf('set_sync_interval').map((c) => c.args)).toEqual([{ seconds: 60 }, { seconds: 300 }, { seconds: 300 }])
    expect(fake.callsOf('backup_auto').map((c) => c.args)).toEqual(Array(3).fill({ everyHours: 24, keep: 7 }))
    uiSettings.autoBackup = false
    startSyncTimers()
    stopSyncTimers()
    expect(fake.callsOf('backup_auto')).toHaveLength(3)
  })

  it('keeps the settings in memory when the storage refuses them', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    expect(() => setSidebar(350)).not.toThrow()
    expect(uiSettings.sidebar).toBe(350)
    spy.mockRestore()
  })
})
