import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, reactive, type App, type Component } from 'vue'
import type { FakeHost } from '../../api/fake'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../../api/fake')).installFakeHost()
  fake.signIn()
})
afterEach(async () => {
  app?.unmount()
  root?.remove()
  ;(await import('../../api/bridge')).useBridge(null)
})

const settle = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 1))
  await nextTick()
}

// Imported after the fake bridge is in place, as the page does.
const components = { Attachments: () => import('./Attachments.vue'), Backlinks: () => import('./Backlinks.vue') }

async function mount(component: keyof typeof components, props: Record<string, unknown>) {
  const view: Component = (await components[component]()).default
  root = document.createElement('div')
  document.body.append(root)
  const state = reactive(props)
  const { h } = await import('vue')
  app = createApp({ setup: () => () => h(view, state) })
  app.mount(root)
  return state
}

describe('the backlinks', () => {
  it('count only the latest answer for the shown note and drop deleted linking notes', async () => {
    const { api } = await import('../../api')
    const { loadNodes } = await import('../../stores/app')
    const make = async (name: string) => (await api.createNode({ name, parent_id: null, role: 3, content: '', content_compiled: '' })).id
    const [a, b, from, gone] = [await make('A'), await make('B'), await make('Откуда'), await make('Удалена')]
    await api.deleteNode(gone)
    await loadNodes()
    let slow: ((v: unknown) => void) | null = null
    fake.handle('backlinks', ({ id }) => {
      if (id === a) return new Promise((resolve) => (slow = resolve))
      return [
        { id: from, count: 2, context: 'см. \u0001[[B]]\u0002 тут' },
        { id: gone, count: 1, context: 'x' },
      ]
    })
    const props = await mount('Backlinks', { noteId: a })
    await settle()
    props.noteId = b
    await settle()
    slow!([{ id: from, count: 9, context: 'stale' }])
    await settle()
    expect(root.textContent).toContain('1 ссылка сюда')
    root.querySelector<HTMLButtonElement>('button')!.click()
    await nextTick()
    expect(root.textContent).toContain('Откуда × 2')
    expect(root.querySelector('.hit')!.textContent).toBe('#B')
    expect(root.textContent).not.toContain('stale')
  })
})

describe('asking for the backlinks again', () => {
  it('follows changes of other nodes, not the saves of the shown note', async () => {
    const { api } = await import('../../api')
    const { appStore, loadNodes, putListed } = await import('../../stores/app')
    const make = async (name: string) => (await api.createNode({ name, parent_id: null, role: 3, content: '', content_compiled: '' })).id
    const [shown, other] = [await make('Эта'), await make('Другая')]
    await loadNodes()
    await mount('Backlinks', { noteId: shown })
    await settle()
    const asked = () => fake.callsOf('backlinks').length
    const first = asked()
    await putListed(await api.updateNode(shown, { content: 'свой текст' }))
    await settle()
    expect(asked()).toBe(first)
    await putListed(await api.updateNode(other, { content: `ссылка #${shown}` }))
    await settle()
    expect(asked()).toBe(first + 1)
    await api.deleteNode(other)
    await loadNodes()
    await settle()
    expect(asked()).toBe(first + 2)
    expect(appStore.nodes.some((n) => n.id === other)).toBe(false)
  })
})

describe('the attachments', () => {
  it.each([
    [1, '1 вложение'],
    [2, '2 вложения'],
    [4, '4 вложения'],
    [5, '5 вложений'],
  ])('%i files read %j', async (count, text) => {
    const { api } = await import('../../api')
    const { loadNodes } = await import('../../stores/app')
    const note = (await api.createNode({ name: 'N', parent_id: null, role: 3, content: '', content_compiled: '' })).id
    for (let i = 0; i < count; i++) await api.addFile(new Uint8Array([1]), `f${i}.txt`, 'text/plain', note)
    await loadNodes()
    await mount('Attachments', { noteId: note, canInsert: true })
    await nextTick()
    expect(root.querySelector('button')!.textContent!.trim()).toBe(text)
  })
})
