import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import { blankNode, installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import { ROLE } from '../../api/constants'
import { appStore, hideToast, loadNodes, nodeById } from '../../stores/app'
import TagEditor from './TagEditor.vue'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement

beforeEach(async () => {
  fake = installFakeHost()
  fake.signIn()
  hideToast()
  fake.db.put(blankNode({ id: 'n', name: 'n', role: ROLE.document, tags: 'work' }))
  fake.db.put(blankNode({ id: 'm', name: 'm', role: ROLE.document, tags: 'travel,work,x1' }))
  await loadNodes()
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(TagEditor, { node: nodeById('n')! }) })
  app.mount(root)
})
afterEach(() => {
  app?.unmount()
  root.remove()
  useBridge(null)
})

const field = () => root.querySelector<HTMLInputElement>('input[placeholder="Название тега"]')!
const key = (k: string, init: KeyboardEventInit = {}) =>
  field().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }))
async function openAndType(text: string) {
  ;[...root.querySelectorAll('button')].find((b) => b.textContent === 'Тег')!.click()
  await nextTick()
  field().value = text
  field().dispatchEvent(new Event('input'))
  await nextTick()
}

describe('TagEditor', () => {
  it('adds "#x" on a comma, but not while composing', async () => {
    await openAndType('#x')
    key(',', { isComposing: true })
    expect(fake.callsOf('update_node')).toHaveLength(0)
    key(',')
    await expect.poll(() => fake.db.get('n')?.tags).toBe('work,x')
  })

  it('suggests tags not on the note and takes the highlighted one', async () => {
    await openAndType('')
    const options = () => [...root.querySelectorAll('[role=option]')].map((o) => o.textContent?.replace(/\s+/g, ' ').trim())
    expect(options()).toEqual(['#travel 1', '#x1 1'])
    key('ArrowUp')
    key('Enter')
    await expect.poll(() => fake.db.get('n')?.tags).toBe('work,x1')
  })

  it('refuses a duplicate and removes the last tag on Backspace in an empty field', async () => {
    await openAndType('WORK')
    key('Enter')
    await nextTick()
    expect(appStore.toast?.text).toBe('Такой тег уже есть.')
    expect(field().value).toBe('')
    key('Backspace')
    await expect.poll(() => fake.db.get('n')?.tags ?? '').toBe('')
  })
})
