import { beforeEach, describe, expect, it } from 'vitest'
import { LOCAL_KEY, normalizeSettings, reloadSettingsForTests, SERVER_KEY, setSidebar, switchProfile, uiSettings } from './settings'

describe('stored settings', () => {
  it.each([
    [{ sidebar: 500 }, { sidebar: 420 }],
    [{ sidebar: 0 }, { sidebar: 288 }],
    [{ sidebar: 100 }, { sidebar: 220 }],
    [{ sidebar: '300' }, { sidebar: 288 }],
    [{ syncEvery: 120 }, { syncEvery: 60 }],
    [{ syncEvery: 0 }, { syncEvery: 0 }],
    [{ accent: 'grey' }, { accent: 'custom', customAccent: '#666666' }],
    [{ customAccent: 'ABC' }, { customAccent: '#aabbcc' }],
    [{ theme: 'sepia', lockAtStart: 0 }, { theme: 'system', lockAtStart: true }],
  ])('%j reads as %j', (stored, expected) => {
    expect(normalizeSettings(stored)).toMatchObject(expected)
  })
})

describe('profiles', () => {
  beforeEach(() => {
    localStorage.clear()
    localStorage.setItem(SERVER_KEY, JSON.stringify({ theme: 'dark', accent: 'custom', customAccent: '#123456', sidebar: 300, future: 1 }))
    reloadSettingsForTests()
  })

  it('starts the local profile from the theme and accents alone, and keeps the server record apart', () => {
    switchProfile(true)
    expect(JSON.parse(localStorage.getItem(LOCAL_KEY)!)).toMatchObject({ theme: 'dark', accent: 'custom', customAccent: '#123456', sidebar: 288 })
    setSidebar(400)
    expect(JSON.parse(localStorage.getItem(SERVER_KEY)!).sidebar).toBe(300)
    switchProfile(false)
    expect(uiSettings.sidebar).toBe(300)
    setSidebar(320)
    // Fields this page does not know yet survive a save.
    expect(JSON.parse(localStorage.getItem(SERVER_KEY)!)).toMatchObject({ sidebar: 320, future: 1 })
  })
})
