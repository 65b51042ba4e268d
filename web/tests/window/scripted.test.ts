// The real window through the host's scenario scripts: the release page under its policy, the
// commands the router has not built yet, and the scenario page's commands on the real host.
import { existsSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { commandRows } from '../../src/api/commands'
import { HOST, makeHome, SCREENSHOTS, WEB, type Home } from './harness'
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
      const h1 = document.querySelector('h1')
      let code = 'ran'
      try { new Function('return 1')() } catch { code = 'refused' }
      let connect = 'connected'
      await fetch('http://127.0.0.1:9/').catch(() => { connect = 'refused' })
      await new Promise((r) => setTimeout(r, 300))
      await window.__VELMAR__.invoke('test_screenshot', { path: ${JSON.stringify(shot)} })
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
      violations: ['connect-src'],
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
    const out = await runScripted<Record<string, unknown>>(
      await home(),
      join(WEB, 'dist-e2e'),
      `const v = window.__velmar
      const text = (p) => p.then((x) => x, (e) => 'error: ' + e)
      return { fake: v.fake === null, computer: typeof (await v.api.computerName()),
        unknown: await text(window.__VELMAR__.invoke('no_such_command')) }`,
    )
    expect(out).toEqual({ fake: true, computer: 'string', unknown: 'error: Command no_such_command not found' })
  })
})
