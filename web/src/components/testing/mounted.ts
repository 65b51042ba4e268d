// A component mounted in the test page, with the few ways tests reach into it.
import { createApp, nextTick, type Component } from 'vue'

/** Lets the fake host's answers and the renders that follow them run. */
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
  await nextTick()
}

export interface Mounted {
  root: HTMLElement
  button(name: string): HTMLButtonElement | undefined
  /** Types into a field found by its accessible label or placeholder. */
  fill(label: string, text: string): Promise<void>
  text(): string
  unmount(): void
}

export async function mounted(component: Component, props: Record<string, unknown> = {}): Promise<Mounted> {
  const root = document.createElement('div')
  document.body.append(root)
  const app = createApp(component, props)
  app.mount(root)
  await settle()
  const field = (label: string): HTMLInputElement | null => {
    const named = root.querySelector<HTMLInputElement>(`[aria-label="${label}"], [placeholder="${label}"]`)
    if (named) return named
    const tag = [...root.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))
    return (tag?.htmlFor ? (document.getElementById(tag.htmlFor) as HTMLInputElement | null) : tag?.querySelector('input')) ?? null
  }
  return {
    root,
    button: (name) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name),
    async fill(label, text) {
      const input = field(label)
      if (!input) throw new Error(`no field ${label}`)
      input.value = text
      input.dispatchEvent(new Event('input'))
      await settle()
    },
    text: () => root.textContent ?? '',
    unmount() {
      app.unmount()
      root.remove()
    },
  }
}
