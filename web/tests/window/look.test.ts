// Sign-in and the look in the desktop window, against the notes-server double: the form with a
// second factor and the first sync, the error texts a user meets, then theme, accent, zoom and
// fonts as the real host and WebKit apply them.
import { existsSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { HOST, makeHome, SCREENSHOTS, startNotesServer, TOTP_IN_PAGE, WEB, type Home, type NotesServer } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')

// Shared by the scripts: fill a labelled field, press a button by its text.
const HELPERS = `
  const fill = (label, value) => {
    const field = [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === label)?.querySelector('input')
    if (!field) throw new Error('no field ' + label)
    field.value = value
    field.dispatchEvent(new Event('input', { bubbles: true }))
  }
  const press = (text) => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled)
    if (!button) throw new Error('no button ' + text)
    button.click()
  }
  const alertText = () => document.querySelector('[role=alert]')?.textContent.trim() ?? ''
  const shot = (name) => window.__VELMAR__.invoke('test_screenshot', { path: ${JSON.stringify(SCREENSHOTS)} + '/' + name + '.png' })
`

describe.runIf(existsSync(HOST))('sign-in and the look in the desktop window', () => {
  let server: NotesServer
  let home: Home

  beforeAll(async () => {
    await mkdir(SCREENSHOTS, { recursive: true })
    server = await startNotesServer(['anna:pw'])
    home = await makeHome()
  })
  afterAll(async () => {
    await server?.stop()
    await home?.remove()
  })

  it('signs in through the form with a second factor and syncs; a wrong password says so and is emptied', async () => {
    const out = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `${HELPERS}
      ${TOTP_IN_PAGE}
      const url = ${JSON.stringify(server.url)}
      const api = window.__velmar.api
      // Two-factor sign-in for the account, set up beside the page, which still shows the form.
      // The page must have found no session first, or its start can take this one for its own.
      await until(() => document.querySelector('input[type=password]'), 'the form at the start')
      await api.login(url, 'anna', 'pw')
      const setup = await api.totpRequest()
      await api.totpConfirm(setup.secret, await totp(setup.secret))
      await api.logout()
      const out = {}
      await until(() => document.querySelector('input[type=password]'), 'the form')
      fill('Адрес сервера', url)
      fill('Логин', 'anna')
      fill('Пароль', 'wrong')
      await new Promise((r) => setTimeout(r, 0))
      press('Войти')
      out.wrong = await until(alertText, 'the refusal')
      out.emptied = document.querySelector('input[type=password]').value
      await shot('signin-wrong-password')
      fill('Пароль', 'pw')
      await new Promise((r) => setTimeout(r, 0))
      press('Войти')
      await until(() => [...document.querySelectorAll('label span')].some((s) => s.textContent.trim() === 'Код'), 'the code step')
      await shot('signin-code')
      const synced = new Promise((done) => window.__VELMAR__.listen('sync-finished', () => done(true)))
      fill('Код', await totp(setup.secret))
      await new Promise((r) => setTimeout(r, 0))
      press('Подтвердить')
      await until(() => document.querySelector('[aria-label="Ширина боковой панели"]'), 'the layout')
      out.synced = await Promise.race([synced, new Promise((r) => setTimeout(() => r(false), 60000))])
      out.user = window.__velmar.stores.appStore.user?.username
      await shot('signin-layout')
      return out`,
    )
    expect(out).toEqual({ wrong: 'Неверный логин или пароль.', emptied: '', synced: true, user: 'anna' })
  })

  it('says the server refused the connection when the double is not running', async () => {
    const stopped = await startNotesServer(['bob:pw'])
    const url = stopped.url
    await stopped.stop()
    const fresh = await makeHome()
    try {
      const text = await runScripted<string>(
        fresh,
        E2E,
        `${HELPERS}
        await until(() => document.querySelector('input[type=password]'), 'the form')
        fill('Адрес сервера', ${JSON.stringify(url)})
        fill('Логин', 'bob')
        fill('Пароль', 'pw')
        await new Promise((r) => setTimeout(r, 0))
        press('Войти')
        const text = await until(alertText, 'the refusal')
        await shot('signin-refused')
        return text`,
      )
      expect(text.split('\n')[0]).toBe('Не удалось подключиться к серверу. Сервер отказал в соединении: проверьте порт и что сервер запущен.')
      expect(text).toMatch(/\n\(.+\)$/)
    } finally {
      await fresh.remove()
    }
  })

  it('applies theme, accent and zoom in the window, has its fonts and knows the updater is off', async () => {
    const out = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `${HELPERS}
      const { appearance, updater, uiSettings } = window.__velmar.stores
      const state = () => window.__VELMAR__.invoke('test_state', {})
      const root = document.documentElement
      await until(() => document.querySelector('[aria-label="Ширина боковой панели"]'), 'the restored layout')
      // A face loads when text first needs it, which may be after the fonts were ready once.
      await document.fonts.load('16px "IBM Plex Sans"')
      await document.fonts.ready
      const out = {}
      out.fonts = ['Literata Variable', 'IBM Plex Sans', 'JetBrains Mono'].filter((f) => [...document.fonts].some((face) => face.family.replace(/"/g, '') === f))
      out.uiFont = [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'IBM Plex Sans' && f.status === 'loaded')
      const before = (await state()).icon.count
      appearance.setTheme('dark')
      appearance.setCustomAccent('#7c3aed')
      out.theme = root.getAttribute('data-theme')
      out.sea = getComputedStyle(root).getPropertyValue('--sea').trim()
      // The theme's icons may come first; the accent's follow. What came is checked below.
      await until(async () => { const { icon } = await state(); return icon.count !== before && icon.which === 'custom-dark' }, "the accent's icons", 30000).catch(() => {})
      const { icon } = await state()
      out.icon = { changed: icon.count > before, which: icon.which }
      await shot('look-dark-custom')
      const width = window.innerWidth
      appearance.updateLook({ zoom: 110 })
      await until(() => window.innerWidth !== width, 'the zoom', 5000).catch(() => null)
      out.zoom = Math.round((width / window.innerWidth) * 100) / 100
      await shot('look-zoom-110')
      appearance.updateLook({ zoom: 100 })
      await updater.checkForUpdate(true)
      out.phase = updater.updateState.phase
      appearance.setTheme('system')
      appearance.setAccent('teal')
      return out`,
    )
    expect(out).toEqual({
      fonts: ['Literata Variable', 'IBM Plex Sans', 'JetBrains Mono'],
      uiFont: true,
      theme: 'dark',
      sea: '#9a70e1',
      icon: { changed: true, which: 'custom-dark' },
      zoom: 1.1,
      phase: 'off',
    })
  })
})
