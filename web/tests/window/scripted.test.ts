// The real window through the host's scenario scripts: the release page under its policy, the
// commands the router has not built yet, and the scenario page's commands on the real host. The
// contract script runs under WebDriver (window.test.ts).
import { existsSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { commandRows } from '../../src/api/commands'
import { HOST, makeHome, SCREENSHOTS, startNotesServer, WEB, type Home } from './harness'
import { NOT_BUILT_YET } from './notBuilt'
import { runScripted } from './scripted'

const homes: Home[] = []
async function home() {
  const h = await makeHome()
  homes.push(h)
  return h
}
afterAll(async () => {
  for (const h of homes) await h.remove()
})

describe.runIf(existsSync(HOST))('the desktop window (scenario scripts)', () => {
  it('loads the release page under its policy', async () => {
    await mkdir(SCREENSHOTS, { recursive: true })
    const shot = join(SCREENSHOTS, 'release.png')
    const page = await runScripted<Record<string, unknown>>(
      await home(),
      join(WEB, 'dist'),
      `const violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective))
      // The start sequence shows its splash until the session question is answered.
      const h1 = await until(() => document.querySelector('h1'), 'the heading')
      let code = 'ran'
      try { new Function('return 1')() } catch { code = 'refused' }
      let connect = 'connected'
      await fetch('http://127.0.0.1:9/').catch(() => { connect = 'refused' })
      // Each refusal comes to the page as an event of its own.
      await until(() => violations.length >= 2, 'the two refusals')
      await until(async () => (await window.__VELMAR__.invoke('test_screenshot', { path: ${JSON.stringify(shot)} })).colours > 4, 'the page drawn')
      return { title: document.title, url: location.href, h1: h1 && h1.textContent,
        weight: h1 && getComputedStyle(h1).fontWeight, code, connect, violations,
        scenario: typeof window.__velmar, mac: document.documentElement.classList.contains('mac') }`,
    )
    expect(page).toEqual({
      title: 'Velmar',
      url: 'app://localhost/index.html',
      h1: 'Velmar',
      weight: '600',
      code: 'refused',
      connect: 'refused',
      // Only the two probes above were refused.
      violations: ['script-src', 'connect-src'],
      scenario: 'undefined',
      mac: false,
    })
    expect(existsSync(shot)).toBe(true)
  })

  it('answers "not built yet" for exactly the listed commands', async () => {
    // Commands that would end the run or open a system dialog are left out.
    const names = commandRows()
      .map((r) => r.command)
      .filter((c) => c !== 'restart_app' && c !== 'print_page')
    const notBuilt = await runScripted<string[]>(
      await home(),
      join(WEB, 'dist'),
      `const out = []
      for (const name of ${JSON.stringify(names)}) {
        await window.__VELMAR__.invoke(name, {}).catch((e) => {
          if (e === 'command ' + name + ' is not built yet') out.push(name)
        })
      }
      return out`,
    )
    expect(notBuilt.sort()).toEqual([...NOT_BUILT_YET].sort())
  })

  it('runs the scenario page on the real host', async () => {
    const server = await startNotesServer(['demo:demo'])
    try {
      const out = await runScripted<Record<string, { value?: unknown; error?: string }>>(
        await home(),
        join(WEB, 'dist-e2e'),
        `const v = window.__velmar
        const steps = {}
        const step = async (name, call) => {
          try { steps[name] = { value: await call() } } catch (e) { steps[name] = { error: String(e) } }
        }
        steps.fake = { value: v.fake }
        await step('computer_name', () => v.api.computerName())
        await step('lock_set', async () => { v.setLockScope(true); return v.api.lockSet('123456', null) })
        await step('create_local', () => v.api.createLocal('Проверка'))
        const bytes = new Uint8Array(3 * 1024 * 1024).map((_, i) => (i * 7) % 256)
        await step('add_file', async () => {
          const added = await v.api.addFile(bytes, 'Снимок экрана.png', 'image/png', null)
          return { name: added.node.name, placeholder: added.url === 'https://velmar-f.invalid/' + added.node.id, id: added.node.id }
        })
        await step('file_data', async () => {
          const back = await v.api.fileData(steps.add_file.value ? steps.add_file.value.id : 'none')
          return back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i])
        })
        await step('login', () => v.api.login(${JSON.stringify(server.url)}, 'demo', 'demo'))
        const events = []
        const stop = await window.__VELMAR__.listen('sync-finished', (e) => events.push(e.event))
        await step('sync_now', async () => {
          await v.api.syncNow()
          return await until(() => events.length && events, 'the end of the sync')
        })
        stop()
        return steps`,
      )
      expect(out.fake).toEqual({ value: null })
      const expected: Record<string, unknown> = {
        computer_name: expect.any(String),
        lock_set: { result: 'ok', left: 0, secs: 0 },
        create_local: { user: { id: 'local', username: 'Проверка' }, server_url: 'local', offline: false },
        add_file: { name: 'Снимок экрана.png', placeholder: true, id: expect.any(String) },
        file_data: true,
        login: { status: 'ok', user: { id: expect.any(String), username: 'demo' } },
        sync_now: ['sync-finished'],
      }
      // A command the router has not built yet must say so; every other one must work.
      for (const [name, value] of Object.entries(expected)) {
        if (NOT_BUILT_YET.includes(name)) expect(out[name], name).toEqual({ error: `command ${name} is not built yet` })
        else if (name === 'file_data' && NOT_BUILT_YET.includes('add_file')) expect(out[name].error, name).toBeDefined()
        else expect(out[name], name).toEqual({ value })
      }
    } finally {
      await server.stop()
    }
  })
})
