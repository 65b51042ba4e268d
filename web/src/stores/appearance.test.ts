import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useBridge } from '../api/bridge'
import { FakeHost } from '../api/fake'
import { reloadSettingsForTests, uiSettings } from './settings'
import * as dockIcon from '../lib/dockIcon'
import {
  accentPair,
  applyAppearance,
  applyLook,
  resetAppearanceForTests,
  resetLook,
  setAccent,
  setCustomAccent,
  setTheme,
  setTint,
  updateLook,
} from './appearance'
import { lookDefaults } from '../lib/look'

const root = document.documentElement
const inline = (name: string) => root.style.getPropertyValue(name)
const stored = () => JSON.parse(localStorage.getItem('velmar:ui') ?? '{}')

let fake: FakeHost
beforeEach(() => {
  localStorage.clear()
  reloadSettingsForTests()
  root.removeAttribute('style')
  document.getElementById('syntax-themes')?.remove()
  resetAppearanceForTests()
  fake = new FakeHost()
  useBridge(fake)
})
afterEach(() => {
  useBridge(null)
  vi.restoreAllMocks()
})

describe('the accent', () => {
  it('sets no overrides for teal, so the stylesheet falls back to its own colours', () => {
    const icons = vi.spyOn(dockIcon, 'sendDockIcons')
    applyAppearance()
    expect(['--accent-l', '--accent-d', '--on-accent-l', '--on-accent-d'].map(inline)).toEqual(['', '', '', ''])
    expect(icons).toHaveBeenCalledWith('#02aeb6')
    expect(document.getElementById('syntax-themes')?.textContent).toContain('[data-code="accent"] { --tok-keyword: #006f7a;')
  })

  it('writes the pair of a preset and of a custom colour with the texts on them', () => {
    setAccent('yellow')
    expect(['--accent-l', '--accent-d', '--on-accent-l', '--on-accent-d'].map(inline)).toEqual(['#ffc008', '#ffd866', '#14262e', '#14262e'])
    setCustomAccent('#7C3AED')
    expect(['--accent-l', '--accent-d', '--on-accent-l', '--on-accent-d'].map(inline)).toEqual(['#7c3aed', '#9a70e1', '#ffffff', '#14262e'])
    expect(stored()).toMatchObject({ accent: 'custom', customAccent: '#7c3aed' })
    expect(accentPair('nope')).toBeNull()
  })

  it('ignores an invalid custom colour and saves a dragged one only when asked', () => {
    setCustomAccent('#12345g')
    expect(uiSettings.accent).toBe('teal')
    setCustomAccent('#112233', false)
    expect([uiSettings.customAccent, inline('--accent-l'), stored().customAccent]).toEqual(['#112233', '#112233', undefined])
  })

  it('rebuilds the code themes and the icons only when the light accent changes', () => {
    const icons = vi.spyOn(dockIcon, 'sendDockIcons')
    applyAppearance()
    const sheet = document.getElementById('syntax-themes')!
    const first = sheet.textContent
    updateLook({ readSize: 20 })
    setTheme('dark')
    expect(icons).toHaveBeenCalledTimes(1)
    expect(document.getElementById('syntax-themes')).toBe(sheet)
    setAccent('red')
    expect(icons).toHaveBeenLastCalledWith('#de2045')
    expect(sheet.textContent).not.toBe(first)
  })
})

describe('the theme and the tint', () => {
  it('marks the root for an explicit theme only and tells the host every time', async () => {
    setTheme('dark')
    expect(root.getAttribute('data-theme')).toBe('dark')
    setTheme('system')
    expect(root.hasAttribute('data-theme')).toBe(false)
    fake.fail('set_app_theme', 'no window')
    setTheme('light')
    await vi.waitFor(() => expect(fake.callsOf('set_app_theme').map((c) => c.args)).toEqual([{ theme: 'dark' }, { theme: 'system' }, { theme: 'light' }]))
    expect(root.getAttribute('data-theme')).toBe('light')
  })

  it('resets the look and the tint but keeps theme and accent', () => {
    setTheme('dark')
    setCustomAccent('#666666')
    setTint(true)
    updateLook({ readSize: 21, measure: 110, syntax: 'github' })
    expect([root.hasAttribute('data-tint'), inline('--prose-measure'), root.getAttribute('data-code')]).toEqual([true, 'none', 'github'])
    resetLook()
    expect(uiSettings.look).toEqual(lookDefaults)
    expect([root.hasAttribute('data-tint'), root.hasAttribute('data-code'), inline('--prose-measure')]).toEqual([false, false, '68ch'])
    expect(stored()).toMatchObject({ theme: 'dark', accent: 'custom', customAccent: '#666666', tint: false })
    expect(inline('--accent-d')).toBe('#a8a8a8')
  })
})

describe('the look record', () => {
  it('writes the variables and attributes', () => {
    applyLook({
      ...lookDefaults,
      measure: 108,
      density: 'compact',
      codeSize: 14,
      ligatures: false,
      wrapCode: true,
      lineNumbers: true,
      darkBlocks: true,
      codeHead: 'hover',
      editorFont: 'nope' as never,
    })
    expect(['--prose-measure', '--row-h', '--row-indent', '--mono-size', '--code-lig', '--code-ws'].map(inline)).toEqual([
      '108ch',
      '24px',
      '12px',
      '14.5px',
      'none',
      'pre-wrap',
    ])
    expect(inline('--mono')).toMatch(/^'Fira Code Variable', /)
    expect(['data-lines', 'data-wrap', 'data-dark-blocks'].map((a) => root.hasAttribute(a))).toEqual([true, true, true])
    expect(root.getAttribute('data-head')).toBe('hover')
    applyLook(lookDefaults)
    expect(['data-lines', 'data-wrap', 'data-dark-blocks', 'data-head'].map((a) => root.hasAttribute(a))).toEqual([false, false, false, false])
  })

  it('zooms through the shell only when the zoom changes', async () => {
    applyAppearance()
    updateLook({ readSize: 18 })
    expect(fake.shell.zoom).toBe(1)
    const zooms = () => fake.calls.filter((c) => c.name === 'plugin:webview|set_zoom').map((c) => c.args)
    expect(zooms()).toEqual([])
    updateLook({ zoom: 110 })
    await vi.waitFor(() => expect(fake.shell.zoom).toBe(1.1))
    updateLook({ readSize: 19 })
    updateLook({ zoom: 100 })
    await vi.waitFor(() => expect(fake.shell.zoom).toBe(1))
    expect(zooms()).toEqual([{ value: 1.1 }, { value: 1 }])
  })
})
