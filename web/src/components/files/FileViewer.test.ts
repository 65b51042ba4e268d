import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import type { FakeHost, NodeDb } from '../../api/fake'
import type { LocalNode } from '../../api'

let fake: FakeHost
let db: NodeDb
let app: App | null = null
let root: HTMLElement

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../../api/fake')).installFakeHost()
  db = fake.signIn()
})
afterEach(async () => {
  app?.unmount()
  app = null
  root?.remove()
  ;(await import('../../api/bridge')).useBridge(null)
})

const add = (name: string, text: string | Uint8Array) =>
  db.addFile(typeof text === 'string' ? Uint8Array.from(new TextEncoder().encode(text)) : text, name, 'text/plain', null).node

async function mount(file: LocalNode) {
  const { default: FileViewer } = await import('./FileViewer.vue')
  const state = reactive({ file })
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(FileViewer, { file: state.file }) })
  app.mount(root)
  return state
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
}

describe('FileViewer', () => {
  it('drops a load that finishes after the file changed', async () => {
    const first = add('first.txt', 'first text')
    const second = add('second.txt', 'second text')
    let releaseFirst = () => {}
    fake.handle('file_data', ({ id }) => (id === first.id ? new Promise((done) => (releaseFirst = () => done(db.fileData(id)))) : db.fileData(id)))
    const state = await mount(first)
    await settle()
    expect(root.textContent).toContain('Загружаю…')
    state.file = second
    await settle()
    expect(root.querySelector('pre')?.textContent).toBe('second text')
    releaseFirst()
    await settle()
    expect(root.querySelector('pre')?.textContent).toBe('second text')
  })

  it('highlights code by its name, shows only the start of a long text, plain, and a failure with the way out', async () => {
    await mount(add('main.js', 'const x = 1'))
    await vi.waitFor(() => expect(root.querySelector('pre.file-code .hljs-keyword')?.textContent).toBe('const'))
    app!.unmount()
    root.remove()
    await mount(add('long.js', 'const x = 1\n' + 'x'.repeat(600_000)))
    await vi.waitFor(() => expect(root.querySelector('pre')).not.toBeNull())
    expect(root.querySelector('.file-code')).toBeNull()
    expect(root.textContent).toContain('Показано начало файла (первые 512 КБ). Остальное откроется в системной программе.')
    expect(root.querySelector('pre')!.textContent!.length).toBe(524_288)
    app!.unmount()
    root.remove()
    fake.fail('file_data', 'the file gone.txt is not on this computer')
    await mount(add('gone.txt', 'x'))
    await vi.waitFor(() => expect(root.textContent).toContain('Не удалось показать файл.\n(the file gone.txt is not on this computer)'))
    expect([...root.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Открыть в системной программе'])
  })
})
