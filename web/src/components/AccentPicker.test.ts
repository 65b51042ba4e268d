import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../api/bridge'
import { FakeHost } from '../api/fake'
import { reloadSettingsForTests, uiSettings } from '../stores/settings'
import AccentPicker from './AccentPicker.vue'

let app: VueApp
let root: HTMLElement
const stored = () => JSON.parse(localStorage.getItem('velmar:ui') ?? '{}')
const byLabel = (label: string) => root.querySelector<HTMLElement>(`[aria-label="${label}"]`)
const labels = () => [...root.querySelectorAll('[role=radiogroup] button')].map((b) => b.getAttribute('aria-label'))

function mount(compact: boolean) {
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(AccentPicker, { compact }) })
  app.mount(root)
}

beforeEach(() => {
  localStorage.clear()
  reloadSettingsForTests()
  useBridge(new FakeHost())
})
afterEach(() => {
  app.unmount()
  root.remove()
  useBridge(null)
})

describe('the accent picker', () => {
  it('starts compact as the one swatch in use, expands on it and collapses after a choice', async () => {
    mount(true)
    expect(labels()).toEqual(['Бирюзовый'])
    byLabel('Бирюзовый')!.click()
    await nextTick()
    expect(labels()).toHaveLength(9)
    expect(uiSettings.accent).toBe('teal')
    byLabel('Красный')!.click()
    await nextTick()
    expect([uiSettings.accent, labels()]).toEqual(['red', ['Красный']])
  })

  it('applies a drag in the square at once and saves it on release; Escape closes only the popover', async () => {
    mount(false)
    byLabel('Свой цвет')!.click()
    await nextTick()
    // Opening takes the stored own colour as the accent.
    expect([uiSettings.accent, stored().accent]).toEqual(['custom', 'custom'])
    const square = byLabel('Насыщенность и яркость')!
    square.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100 }) as DOMRect
    square.dispatchEvent(new PointerEvent('pointerdown', { clientX: 100, clientY: 0, bubbles: true }))
    square.dispatchEvent(new PointerEvent('pointermove', { clientX: 100, clientY: 50, bubbles: true }))
    await nextTick()
    const dragged = uiSettings.customAccent
    expect(document.documentElement.style.getPropertyValue('--accent-l')).toBe(dragged)
    expect(stored().customAccent).toBe('#7c3aed')
    square.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }))
    expect(stored().customAccent).toBe(dragged)
    const other = vi.fn()
    window.addEventListener('keydown', other)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    window.removeEventListener('keydown', other)
    expect([byLabel('Насыщенность и яркость'), other.mock.calls.length]).toEqual([null, 0])
  })

  it('takes a typed colour, warns about a pale one and resets to teal', async () => {
    uiSettings.theme = 'light'
    mount(false)
    byLabel('Свой цвет')!.click()
    await nextTick()
    const field = byLabel('Код цвета') as HTMLInputElement
    field.value = '#f0f0'
    field.dispatchEvent(new Event('input'))
    expect(uiSettings.customAccent).toBe('#7c3aed')
    field.value = '#f0f0f0'
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect([uiSettings.customAccent, stored().customAccent]).toEqual(['#f0f0f0', '#f0f0f0'])
    expect(root.textContent).toContain('бледноват для этой темы')
    field.value = '#0369a1'
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect(root.textContent).toMatch(/контраст \d+\.\d/)
    ;[...root.querySelectorAll('button')].find((b) => b.textContent === 'Сброс')!.click()
    await nextTick()
    expect([uiSettings.accent, byLabel('Код цвета')]).toEqual(['teal', null])
  })
})
