// The PIN lock in the desktop window under WebDriver, against the real host and the notes-server
// double: a PIN set in the settings, a wrong PIN counted by the host, the lock screen taking the right one, and a
// fresh start on the same folders that opens locked.
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  hostAllowsAutomation,
  inPage,
  makeHome,
  screenshot,
  startApp,
  startNotesServer,
  typeKeys,
  WEB,
  type Home,
  type NotesServer,
  type Window,
} from './harness'

const E2E = join(WEB, 'dist-e2e')
const PIN = '135790'

async function started(window: Window): Promise<void> {
  await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 30_000 })
}

const lockScreen = (window: Window) => window.$('[aria-label="Приложение заблокировано"]')
const statusText = async (window: Window) => (await (await lockScreen(window)).$('[role=status]')).getText()

describe.runIf(hostAllowsAutomation())('the PIN lock in the desktop window', () => {
  let server: NotesServer
  let home: Home

  beforeAll(async () => {
    server = await startNotesServer(['anna:pw'])
    home = await makeHome()
  })
  afterAll(async () => {
    await server?.stop()
    await home?.remove()
  })

  it('sets a PIN, refuses a wrong one, unlocks, and opens locked at the next start', async () => {
    const app = await startApp(home, { assets: E2E })
    try {
      const { window } = app
      await started(window)
      await inPage(
        window,
        `const [url] = args
        const v = window.__velmar
        const { app } = v.stores
        const login = await v.api.login(url, 'anna', 'pw')
        app.startSession(login.user, url, false)
        v.setLockScope(false)
        await app.loadNodes()`,
        server.url,
      )
      // Without a PIN, Ctrl+L opens the settings on the protection tab.
      await window.keys(['Control', 'l'])
      await (await window.$('button=Задать PIN…')).click()
      await (await window.$('.step=Шаг 1 из 2 · Придумайте PIN из 6 цифр')).waitForDisplayed()
      await typeKeys(window, PIN)
      await window.keys('Enter')
      await (await window.$('.step*=Шаг 2 из 2')).waitForDisplayed()
      await typeKeys(window, PIN)
      await screenshot(window, 'lock-setup')
      await (await window.$('button=Сохранить')).click()
      // The set-up closes once the host holds the PIN; the options come with it.
      await (await window.$('button=Изменить…')).waitForDisplayed({ timeout: 15_000 })
      await screenshot(window, 'lock-setup-done')
      await window.keys('Escape')

      await window.keys(['Control', 'l'])
      await (await lockScreen(window)).waitForDisplayed({ timeout: 10_000 })
      expect(await statusText(window)).toBe('Введите PIN с клавиатуры')
      // The host counts the wrong entry and answers the tries left.
      await typeKeys(window, '000000')
      await window.waitUntil(async () => (await statusText(window)) === 'Неверный PIN, осталось попыток: 4', {
        timeout: 15_000,
        timeoutMsg: 'no wrong-PIN text',
      })
      await screenshot(window, 'lock-wrong')
      await typeKeys(window, PIN)
      await (await lockScreen(window)).waitForExist({ reverse: true, timeout: 15_000 })
      await (await window.$('[aria-label="Ширина боковой панели"]')).waitForDisplayed()
    } finally {
      await app.close()
    }

    // A fresh start on the same folders: the session comes back behind the lock screen.
    const again = await startApp(home, { assets: E2E })
    try {
      const { window } = again
      await started(window)
      await (await lockScreen(window)).waitForDisplayed({ timeout: 30_000 })
      expect(await (await lockScreen(window)).getText()).toContain('anna')
      await typeKeys(window, PIN)
      await (await lockScreen(window)).waitForExist({ reverse: true, timeout: 15_000 })
      await (await window.$('[aria-label="Ширина боковой панели"]')).waitForDisplayed()
    } finally {
      await again.close()
    }
  })
})
