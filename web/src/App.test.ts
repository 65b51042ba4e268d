import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import type { FakeHost } from './api/fake'

// The page loads the note pane while idle, so a test that runs long enough on a loaded machine
// would mount the real editor, which jsdom cannot lay out. These tests are about the shell.
vi.mock('./components/note/EditorPane.vue', () => ({ __esModule: true, default: { name: 'EditorPane', render: () => null } }))

// Each test starts a fresh page: fresh store modules over a fresh fake host.
let fake: FakeHost
let app: VueApp | null = null
let root: HTMLElement

async function startPage() {
  const App = (await import('./App.vue')).default
  const { appStore } = await import('./stores/app')
  const { lockState } = await import('./stores/lock')
  const { uiSettings } = await import('./stores/settings')
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(App)
  app.mount(root)
  return { appStore, lockState, uiSettings }
}

const text = () => root.textContent ?? ''
const press = (code: string, key: string, mods: KeyboardEventInit = {}) =>
  window.dispatchEvent(new KeyboardEvent('keydown', { code, key, ctrlKey: true, bubbles: true, cancelable: true, ...mods }))

// The first import transforms the whole page; on a loaded machine that alone can outlast a test.
beforeAll(async () => {
  await import('./App.vue')
}, 180_000)

// Each page's timers (the lock watch, the sync and update timers) end with its test, so none
// fires after the test environment is gone.
const timers: ReturnType<typeof setInterval>[] = []
const realSetInterval = globalThis.setInterval

beforeEach(async () => {
  vi.spyOn(globalThis, 'setInterval').mockImplementation(((handler: () => void, ms?: number) => {
    const id = realSetInterval(handler, ms)
    timers.push(id)
    return id
  }) as typeof setInterval)
  vi.resetModules()
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  fake = (await import('./api/fake')).installFakeHost()
})

afterEach(async () => {
  for (const id of timers.splice(0)) clearInterval(id)
  vi.restoreAllMocks()
  app?.unmount()
  root?.remove()
  app = null
  ;(await import('./api/bridge')).useBridge(null)
})

describe('start', () => {
  it('shows the splash, then the sign-in view when no session comes back', async () => {
    fake.latency = 30
    await startPage()
    expect(text()).toContain('Загрузка…')
    await vi.waitFor(() => expect(text()).toContain('Вход'))
    const names = fake.calls.map((c) => c.name).filter((n) => n === 'lock_status' || n === 'restore_session')
    expect(names.slice(0, 2)).toEqual(['lock_status', 'restore_session'])
  })

  it('treats a failing restore as no session', async () => {
    fake.fail('restore_session', 'database is locked')
    await startPage()
    await vi.waitFor(() => expect(text()).toContain('Вход'))
  })

  it('brings back a server session in order and opens the layout', async () => {
    fake.signIn()
    fake.session = null
    const { appStore } = await startPage()
    await vi.waitFor(() => expect(root.querySelector('[aria-label="Ширина боковой панели"]')).not.toBeNull())
    expect(appStore).toMatchObject({ serverUrl: 'https://notes.example.org', local: false, offline: false })
    const names = fake.calls.map((c) => c.name)
    const at = (n: string) => names.indexOf(n)
    expect(at('restore_session')).toBeLessThan(at('list_nodes'))
    expect(at('list_nodes')).toBeLessThan(at('pending_changes'))
    await vi.waitFor(() => expect(names.concat(fake.calls.map((c) => c.name))).toContain('sync_now'))
    expect(fake.callsOf('set_sync_interval')).toHaveLength(1)
  })

  it('locks a restored local storage that has a PIN, in the local lock scope', async () => {
    fake.locks.local = { pin: '123456', fails: 0, until: 0 }
    fake.handle('restore_session', () => ({ user: { id: 'local', username: 'Аня' }, server_url: 'local', offline: false }))
    const { appStore, lockState } = await startPage()
    await vi.waitFor(() => expect(lockState.locked).toBe(true))
    expect(appStore.local).toBe(true)
    expect(fake.callsOf('lock_status').at(-1)!.args).toMatchObject({ local: true })
    expect(localStorage.getItem('velmar:ui:local')).not.toBeNull()
    expect(fake.callsOf('sync_now')).toHaveLength(0)
  })

  it('fills in the sign-in card again and says why when the server ended the session', async () => {
    localStorage.setItem('velmar:login-mode', 'local')
    fake.handle('restore_session', () => ({
      user: { id: 'u-anna', username: 'anna' },
      server_url: 'https://notes.example.com',
      offline: false,
      ended: true,
    }))
    const { appStore } = await startPage()
    await vi.waitFor(() => expect(root.querySelector('.login')).not.toBeNull())
    expect(appStore.user).toBeNull()
    const inputs = [...root.querySelectorAll<HTMLInputElement>('input')]
    expect(inputs.find((i) => i.type === 'url')?.value).toBe('https://notes.example.com')
    expect(inputs.find((i) => i.autocomplete === 'username')?.value).toBe('anna')
    expect(text()).toContain('Сессия завершена сервером: войдите снова')
    expect(fake.callsOf('list_nodes')).toHaveLength(0)
  })

  it('leaves a restored session open when locking at start is off', async () => {
    localStorage.setItem('velmar:ui', JSON.stringify({ lockAtStart: false }))
    fake.locks.server = { pin: '123456', fails: 0, until: 0 }
    fake.signIn()
    const { lockState } = await startPage()
    await vi.waitFor(() => expect(root.querySelector('.layout')).not.toBeNull())
    expect(lockState).toMatchObject({ set: true, locked: false })
  })
})

describe('shortcuts', () => {
  async function signedIn(pin: boolean) {
    if (pin) fake.locks.server = { pin: '123456', fails: 0, until: 0 }
    localStorage.setItem('velmar:ui', JSON.stringify({ lockAtStart: false }))
    fake.signIn()
    const page = await startPage()
    await vi.waitFor(() => expect(root.querySelector('.layout')).not.toBeNull())
    return page
  }

  it('Ctrl+L without a PIN opens the settings on the lock tab; with one it locks', async () => {
    const { appStore, lockState } = await signedIn(false)
    press('KeyL', 'l')
    expect(appStore).toMatchObject({ settingsOpen: true, settingsTab: 'lock' })
    expect(lockState.locked).toBe(false)
  })

  it('leaves to the editor or a field the keys it already took', async () => {
    const { appStore, lockState } = await signedIn(true)
    const editor = document.createElement('div')
    root.append(editor)
    editor.addEventListener('keydown', (e) => e.preventDefault())
    for (const [code, key, mods] of [
      ['KeyL', 'l', {}],
      ['KeyN', 'n', {}],
      ['Comma', ',', {}],
      ['KeyP', 'P', { shiftKey: true }],
    ] as const)
      editor.dispatchEvent(new KeyboardEvent('keydown', { code, key, ctrlKey: true, bubbles: true, cancelable: true, ...mods }))
    await nextTick()
    expect(lockState.locked).toBe(false)
    expect(appStore.settingsOpen).toBe(false)
    expect(fake.callsOf('create_node')).toHaveLength(0)
    const { paletteState } = await import('./stores/shell')
    expect(paletteState.open).toBe(false)
  })

  it('locks with a PIN, and while locked no shortcut acts', async () => {
    const { appStore, lockState, uiSettings } = await signedIn(true)
    press('KeyL', 'д') // the Russian layout's letter on the same key
    expect(lockState.locked).toBe(true)
    press('Comma', 'б')
    press('Backslash', '\\')
    expect(appStore.settingsOpen).toBe(false)
    expect(uiSettings.collapsed).toBe(false)
  })

  it('keeps the dialogs and what they hold under the lock screen, out of sight and reach', async () => {
    const { appStore, lockState } = await signedIn(true)
    const { transferRun } = await import('./stores/shell')
    const { unlock } = await import('./stores/lock')
    appStore.joinOpen = true
    appStore.transferOpen = true
    transferRun.busy = true
    await nextTick()
    const field = document.querySelector<HTMLInputElement>('[aria-label="Код приглашения"]')!
    field.value = 'K7M2QX'
    field.dispatchEvent(new Event('input'))
    press('KeyL', 'l')
    await nextTick()
    expect(lockState.locked).toBe(true)
    expect(field.isConnected).toBe(true)
    const layer = field.closest<HTMLElement>('.tree-dialogs')!
    expect(layer.style.display).toBe('none')
    expect(layer.hasAttribute('inert')).toBe(true)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    expect(appStore).toMatchObject({ joinOpen: true, transferOpen: true })
    unlock()
    await nextTick()
    expect(document.querySelector('[aria-label="Код приглашения"]')).toBe(field)
    expect(field.value).toBe('K7M2QX')
    expect(layer.style.display).toBe('')
    // An idle transfer dialog closes with the lock.
    transferRun.busy = false
    press('KeyL', 'l')
    expect(appStore.transferOpen).toBe(false)
  })

  it('Ctrl+N makes and opens a note; Ctrl+Shift+M moves the selection but never a file or a team', async () => {
    fake.signIn()
    const { blankNode } = await import('./api/fake/nodes')
    for (const [id, role] of [
      ['f-1', 4],
      ['t-1', 0],
      ['d-1', 3],
    ] as const)
      fake.db.put(blankNode({ id, name: id, role }))
    const { appStore } = await signedIn(false)
    const { moveTarget, selectNode } = await import('./stores/app')
    press('KeyN', 'т')
    await vi.waitFor(() => expect(fake.callsOf('create_node')).toHaveLength(1))
    await vi.waitFor(() => expect(appStore.selectedId).not.toBeNull())
    for (const id of ['f-1', 't-1']) {
      selectNode(id)
      press('KeyM', 'M', { shiftKey: true })
      expect(moveTarget.id).toBeNull()
    }
    selectNode('d-1')
    press('KeyM', 'ь', { shiftKey: true })
    expect(moveTarget.id).toBe('d-1')
  })

  it('toggles settings and the sidebar (saved); Alt turns a shortcut off', async () => {
    const { appStore, uiSettings } = await signedIn(false)
    press('Comma', ',')
    expect(appStore.settingsOpen).toBe(true)
    press('Comma', ',')
    expect(appStore.settingsOpen).toBe(false)
    press('Backslash', '\\', { altKey: true })
    expect(uiSettings.collapsed).toBe(false)
    press('Backslash', '\\', { metaKey: true, ctrlKey: false })
    expect(uiSettings.collapsed).toBe(true)
    expect(JSON.parse(localStorage.getItem('velmar:ui')!).collapsed).toBe(true)
    await nextTick()
    expect(root.querySelector('.reopen')!.getAttribute('title')).toBe('Показать панель (Ctrl+\\)')
  })

  it('the grip keeps the width within 220..420 and saves it', async () => {
    const { uiSettings } = await signedIn(false)
    const grip = root.querySelector<HTMLElement>('[role=separator]')!
    uiSettings.sidebar = 410
    grip.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    expect(uiSettings.sidebar).toBe(420)
    for (let i = 0; i < 20; i++) grip.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }))
    expect(uiSettings.sidebar).toBe(220)
    expect(JSON.parse(localStorage.getItem('velmar:ui')!).sidebar).toBe(220)
  })
})
