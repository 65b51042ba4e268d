import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive, type App as VueApp } from 'vue'
import AlertDialog from './AlertDialog.vue'

let app: VueApp | null = null
afterEach(() => {
  app?.unmount()
  document.body.replaceChildren()
})

function mount(dismissOnBackdrop: boolean) {
  const state = reactive({ open: false, dismissed: 0 })
  const root = document.createElement('div')
  document.body.append(root)
  app = createApp({
    render: () =>
      h(
        AlertDialog,
        { id: 'q', open: state.open, title: 'Вопрос', lead: 'Что делать?', layer: 90, dismissOnBackdrop, onDismiss: () => state.dismissed++ },
        () => [h('button', 'Уйти'), h('button', { 'data-initial': '' }, 'Остаться')],
      ),
  })
  app.mount(root)
  return { state, root }
}

describe('a question that stops the window', () => {
  it('focuses the safe choice as it opens and names its title and lead for readers', async () => {
    const { state, root } = mount(false)
    expect(root.querySelector('[role="alertdialog"]')).toBeNull()
    state.open = true
    await nextTick()
    await nextTick()
    const dialog = root.querySelector('[role="alertdialog"]')!
    expect(document.activeElement?.textContent).toBe('Остаться')
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Вопрос')
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('Что делать?')
  })

  it.each([
    [false, 0],
    [true, 1],
  ])('Escape dismisses; a press on the backdrop only when asked (%s)', async (onBackdrop, byBackdrop) => {
    const { state, root } = mount(onBackdrop)
    state.open = true
    await nextTick()
    const backdrop = root.querySelector<HTMLElement>('.backdrop')!
    backdrop.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(state.dismissed).toBe(byBackdrop)
    root.querySelector('[role="alertdialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(state.dismissed).toBe(byBackdrop + 1)
  })
})
