// The application in its own window under WebDriver: the scenario page on the real host, and the
// contract script's records against the fake's. The release page is the scenario scripts' check.
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { api as fakeApi } from '../../src/api/commands'
import { useBridge } from '../../src/api/bridge'
import { compareRuns, runContractScript, type Step } from '../../src/api/contract'
import { FakeHost } from '../../src/api/fake'
import { hostAllowsAutomation, inPage, makeHome, screenshot, startApp, startNotesServer, WEB, type Home, type NotesServer, type Window } from './harness'

/** The page's own start (restoring the session, opening the storage) is over. */
async function pageStarted(window: Window): Promise<void> {
  await window.waitUntil(() => inPage<boolean>(window, "return !document.querySelector('.splash')"), { timeout: 60_000 })
}

const E2E = join(WEB, 'dist-e2e')

// Under WebDriver: the host's test build allows automation.
describe.runIf(hostAllowsAutomation())('the desktop window under WebDriver', () => {
  let server: NotesServer
  const homes: Home[] = []
  const home = async () => {
    const h = await makeHome()
    homes.push(h)
    return h
  }

  beforeAll(async () => {
    server = await startNotesServer(['demo:demo'])
  })
  afterAll(async () => {
    await server?.stop()
    for (const h of homes) await h.remove()
  })

  it('answers the scenario page: files, the local storage and a sync with its event', async () => {
    const app = await startApp(await home(), { assets: E2E })
    try {
      const { window } = app
      await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 30_000 })
      const out = await inPage<Record<string, unknown>>(
        window,
        `const [serverUrl, storage] = args
        const v = window.__velmar
        const out = { fake: v.fake === null, computer: typeof (await v.api.computerName()) }
        await v.api.login(serverUrl, 'demo', 'demo')
        // Files wait for the address of the file storage.
        await v.api.setStorageBase(storage)
        const got = []
        const stop = await window.__VELMAR__.listen('sync-finished', (e) => got.push(e.event))
        const bytes = new Uint8Array(3 * 1024 * 1024).map((_, i) => (i * 7) % 256)
        const added = await v.api.addFile(bytes, 'Снимок экрана.png', 'image/png', null)
        const back = await v.api.fileData(added.node.id)
        out.name = added.node.name
        out.placeholder = added.url === 'https://velmar-f.invalid/' + added.node.id
        out.same = back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i])
        // The sign-in starts a background sync; ours runs once that one is over.
        await until(() => v.api.syncNow().then(() => true, (e) => {
          if (String(e) !== 'a sync is already running') throw e
          return false
        }), 'a sync of our own')
        await until(() => got.length, 'the end of the sync')
        stop()
        const file = (await v.api.listNodes()).find((n) => n.name === 'Снимок экрана.png')
        out.sent = !!file && file.base_ts !== null && !file.dirty
        // The background sync may report too.
        out.events = [...new Set(got)]
        return out`,
        server.url,
        server.storage,
      )
      expect(out).toEqual({
        fake: true,
        computer: 'string',
        name: 'Снимок экрана.png',
        placeholder: true,
        same: true,
        sent: true,
        events: ['sync-finished'],
      })
      await screenshot(window, 'scenario')
    } finally {
      await app.close()
    }
  })

  it('gives the contract script the records the fake gives', async () => {
    useBridge(new FakeHost())
    let fake: Step[]
    try {
      fake = await runContractScript(fakeApi)
    } finally {
      useBridge(null)
    }
    const folders = await home()
    const app = await startApp(folders, { assets: E2E })
    try {
      await app.window.waitUntil(async () => (await app.window.getTitle()) === 'Velmar', { timeout: 30_000 })
      await pageStarted(app.window)
      const host = await inPage<Step[]>(app.window, 'return window.__velmar.contract()')
      expect(compareRuns(fake, host)).toEqual([])
    } finally {
      await app.close()
    }
    // A fresh start on the same folders stands for restart_app, which would end the session.
    const again = await startApp(folders, { assets: E2E })
    try {
      await again.window.waitUntil(async () => (await again.window.getTitle()) === 'Velmar', { timeout: 30_000 })
      await pageStarted(again.window)
      const restored = await inPage(again.window, 'return window.__velmar.api.restoreSession()')
      expect(restored).toEqual({ user: { id: 'local', username: 'Проверка' }, server_url: 'local', offline: false })
    } finally {
      await again.close()
    }
  })
})
