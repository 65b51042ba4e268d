// The text and code sections of the settings dialog: fonts, the code theme and the ligature hint.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../../api/bridge'
import { FakeHost } from '../../api/fake'
import { appStore } from '../../stores/app'
import { readStored, reloadSettingsForTests, SERVER_KEY, uiSettings } from '../../stores/settings'
import SettingsDialog from './SettingsDialog.vue'

let app: VueApp
let root: HTMLElement
const html = document.documentElement
const labelled = (text: string) => [...root.querySelectorAll('label.row')].find((l) => l.querySelector('span')?.textContent === text)!.querySelector('select')!
const choose = async (select: HTMLSelectElement, value: string) => {
  select.value = value
  select.dispatchEvent(new Event('change'))
  await nextTick()
}
const openTab = async (id: string) => {
  root.querySelector<HTMLButtonElement>(`#tab-${id}`)!.click()
  await nextTick()
}

beforeEach(async () => {
  localStorage.clear()
  reloadSettingsForTests()
  useBridge(new FakeHost())
  Object.assign(appStore, { user: { id: 'u', username: 'anna' }, local: false, settingsOpen: true, settingsTab: null })
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(SettingsDialog)
  app.mount(root)
  await nextTick()
})
afterEach(() => {
  app.unmount()
  root.remove()
  useBridge(null)
  appStore.settingsOpen = false
})

describe('the look sections', () => {
  it('groups the note fonts by kind and applies a choice', async () => {
    const select = labelled('Шрифт заметок')
    expect([...select.querySelectorAll('optgroup')].map((g) => [g.label, g.children.length])).toEqual([
      ['С засечками', 5],
      ['Без засечек', 6],
    ])
    await choose(select, 'pt-serif')
    expect(html.style.getPropertyValue('--read')).toMatch(/^'PT Serif', Charter/)
    expect((readStored(SERVER_KEY).look as Record<string, unknown>).readFont).toBe('pt-serif')
  })

  it('sets the code theme, the fonts and shows why ligatures may not show', async () => {
    await openTab('code')
    const theme = labelled('Тема подсветки')
    expect([...theme.options].map((o) => o.textContent)).toContain('Tokyo Night (Day / Night)')
    await choose(theme, 'github')
    expect(html.getAttribute('data-code')).toBe('github')
    expect(root.querySelector('.note')?.textContent ?? '').not.toContain('лигатур')
    await choose(labelled('Шрифт редактора'), 'pt-mono')
    expect(root.textContent).toContain('У шрифта редактора «PT Mono» лигатур нет.')
    await choose(labelled('Шрифт блоков кода'), 'ubuntu-mono')
    expect(root.textContent).toContain('У выбранных шрифтов лигатур нет, они есть у JetBrains Mono, Fira Code, Lilex, Victor Mono и Cascadia Code.')
    await choose(theme, 'velmar')
    expect(html.hasAttribute('data-code')).toBe(false)
  })

  it('puts every look field back with "Сбросить всё"', async () => {
    await openTab('code')
    await choose(labelled('Тема подсветки'), 'one')
    uiSettings.tint = true
    ;[...root.querySelectorAll('button')].find((b) => b.textContent === 'Сбросить всё')!.click()
    await nextTick()
    expect([uiSettings.look.syntax, uiSettings.tint, html.hasAttribute('data-code')]).toEqual(['velmar', false, false])
  })
})
