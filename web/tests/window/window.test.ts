// The application in its own window: the release page, then the scenario page on the real host.
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { api as fakeApi } from '../../src/api/commands'
import { useBridge } from '../../src/api/bridge'
import { compareRuns, runContractScript, type Step } from '../../src/api/contract'
import { FakeHost } from '../../src/api/fake'
import { hostAllowsAutomation, inPage, makeHome, screenshot, startApp, startNotesServer, WEB, type Home, type NotesServer } from './harness'

const E2E = join(WEB, 'dist-e2e')

// Under WebDriver once the program allows automation; the scenario scripts cover the window until then.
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

  it('loads the release page under its policy', async () => {
    const app = await startApp(await home())
    try {
      const { window } = app
      await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 30_000 })
      await window.waitUntil(async () => (await inPage<boolean>(window, `return !!document.querySelector('h1')`)) === true, { timeout: 30_000 })
      const page = await inPage<{ h1: string; url: string; inline: string; bridge: string; scenario: string; font: string }>(
        window,
        `const h1 = document.querySelector('h1')
        let inline = 'ran'
        try { new Function('return 1')() } catch (e) { inline = 'refused' }
        return { h1: h1 ? h1.textContent : '', url: location.href, inline,
          bridge: typeof window.__VELMAR__, scenario: typeof window.__velmar,
          font: h1 ? getComputedStyle(h1).fontWeight : '' }`,
      )
      // The stylesheet applied, the script ran, and text is not run as code.
      expect(page).toEqual({ h1: 'Velmar', url: 'app://localhost/index.html', inline: 'refused', bridge: 'object', scenario: 'undefined', font: '600' })
      await screenshot(window, 'release')
    } finally {
      await app.close()
    }
  })

  it('answers the scenario page: files, the local storage and a sync with its event', async () => {
    const app = await startApp(await home(), { assets: E2E })
    try {
      const { window } = app
      await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 30_000 })
      const out = await inPage<Record<string, unknown>>(
        window,
        `const [serverUrl] = args
        const v = window.__velmar
        const out = { fake: v.fake === null, computer: typeof (await v.api.computerName()) }
        await v.api.login(serverUrl, 'demo', 'demo')
        const got = []
        const stop = await window.__VELMAR__.listen('sync-finished', (e) => got.push(e.event))
        const bytes = new Uint8Array(3 * 1024 * 1024).map((_, i) => (i * 7) % 256)
        const added = await v.api.addFile(bytes, 'Снимок экрана.png', 'image/png', null)
        const back = await v.api.fileData(added.node.id)
        out.name = added.node.name
        out.placeholder = added.url === 'https://velmar-f.invalid/' + added.node.id
        out.same = back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i])
        const report = await v.api.syncNow()
        for (let i = 0; i < 50 && !got.length; i++) await new Promise((r) => setTimeout(r, 100))
        stop()
        out.pushed = report.pushed_created
        out.events = got
        return out`,
        server.url,
      )
      expect(out).toEqual({
        fake: true,
        computer: 'string',
        name: 'Снимок экрана.png',
        placeholder: true,
        same: true,
        pushed: 1,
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
      const host = await inPage<Step[]>(app.window, 'return window.__velmar.contract()')
      expect(compareRuns(fake, host)).toEqual([])
    } finally {
      await app.close()
    }
    // A fresh start on the same folders stands for restart_app, which would end the session.
    const again = await startApp(folders, { assets: E2E })
    try {
      await again.window.waitUntil(async () => (await again.window.getTitle()) === 'Velmar', { timeout: 30_000 })
      const restored = await inPage(again.window, 'return window.__velmar.api.restoreSession()')
      expect(restored).toEqual({ user: { id: 'local', username: 'Проверка' }, server_url: 'local', offline: false })
    } finally {
      await again.close()
    }
  })
})
