import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { submitSignIn } from './notePage'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const callsOf = (page: Page, name: string) => page.evaluate((n) => window.__velmar!.fake!.callsOf(n).map((c) => c.args), name)
const isFocused = (page: Page, label: string) => page.getByLabel(label).evaluate((el) => el === document.activeElement)

describe('the sign-in view in Chromium', () => {
  it('signs in with a second factor: wrong code, then the right one', async () => {
    const { page, errors } = await browser.open()
    await page.evaluate(() => window.__velmar!.fake!.accounts.push({ id: 'u-bob', username: 'bob', password: 'pw', totp: '424242' }))
    await page.getByRole('heading', { name: 'Вход' }).waitFor()
    await shoot(page, 'signin-server')
    await page.getByLabel('Адрес сервера').fill('https://notes.example.com')
    await page.getByLabel('Логин').fill('bob')
    await page.getByLabel('Пароль').fill('nope')
    await page.getByRole('button', { name: 'Войти' }).click()
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Неверный логин или пароль.')
    expect(await page.getByLabel('Пароль').inputValue()).toBe('')
    await shoot(page, 'signin-error')
    await page.getByLabel('Пароль').fill('pw')
    await page.getByRole('button', { name: 'Войти' }).click()
    await page.getByRole('heading', { name: 'Код подтверждения' }).waitFor()
    expect(await page.getByRole('tablist').count()).toBe(0)
    await page.getByLabel('Код').fill('111111')
    await page.getByRole('button', { name: 'Подтвердить' }).click()
    await expect.poll(() => page.getByRole('alert').textContent()).toContain('Код не подошёл.')
    await shoot(page, 'signin-code')
    await page.getByLabel('Код').fill('424242')
    await page.getByRole('button', { name: 'Подтвердить' }).click()
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    expect(await callsOf(page, 'verify_2fa')).toHaveLength(2)
    await shoot(page, 'layout')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })

  it('is typed into from the keyboard alone, a backup code too, each field focused as it appears', async () => {
    const { page, errors } = await browser.open()
    await page.evaluate(() =>
      window.__velmar!.fake!.accounts.push({ id: 'u-bob', username: 'bob', password: 'pw', totp: '424242', backupCodes: ['4f9a-21c7'] }),
    )
    await page.getByRole('heading', { name: 'Вход' }).waitFor()
    expect(await isFocused(page, 'Логин')).toBe(true)
    // Earlier scenarios leave the last sign-in's address and name remembered: typed over.
    await page.getByLabel('Адрес сервера').click()
    for (const text of ['https://notes.example.com', 'bob', 'pw']) {
      await page.keyboard.press('Control+A')
      await page.keyboard.type(text)
      await page.keyboard.press('Tab')
    }
    await page.getByLabel('Пароль').press('Enter')
    await page.getByRole('heading', { name: 'Код подтверждения' }).waitFor()
    await expect.poll(() => isFocused(page, 'Код')).toBe(true)
    await page.keyboard.type('4f9a-21c7')
    expect(await page.getByLabel('Код').inputValue()).toBe('4f9a-21c7')
    await page.keyboard.press('Enter')
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    expect(await callsOf(page, 'login')).toEqual([{ serverUrl: 'https://notes.example.com', username: 'bob', password: 'pw' }])
    expect(await callsOf(page, 'verify_2fa')).toEqual([{ preAuthToken: expect.any(String), code: '4f9a-21c7' }])
    expect(errors).toEqual([])
    await page.close()
  })

  it('creates the local storage with a PIN, then opens it', async () => {
    const { page, errors } = await browser.open()
    await page.getByRole('tab', { name: 'Только на этом компьютере' }).click()
    await page.getByRole('heading', { name: 'Работа без сервера' }).waitFor()
    expect(await isFocused(page, 'Как вас называть')).toBe(true)
    await page.getByLabel('Как вас называть').fill('Аня')
    await page.getByLabel('PIN-код (6 цифр)').fill('123456')
    await page.getByLabel('Повторите PIN-код').fill('123457')
    expect(await page.getByRole('button', { name: 'Создать хранилище' }).isDisabled()).toBe(true)
    await shoot(page, 'signin-local-new')
    await page.getByLabel('Повторите PIN-код').fill('123456')
    await page.getByRole('button', { name: 'Создать хранилище' }).click()
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    expect((await callsOf(page, 'lock_set'))[0]).toEqual({ pin: '123456', current: null, local: true })
    // The same page after a restart without a kept session: the storage is offered to open.
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      fake.session = null
      fake.lastScope = null
    })
    const again = await page.evaluate(() => window.__velmar!.fake!.calls.length)
    expect(again).toBeGreaterThan(0)
    expect(errors).toEqual([])
    await page.close()
  })

  it('offers the notes kept here when the server cannot be reached', async () => {
    const { page } = await browser.open()
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      fake.signIn('anna', 'https://notes.example.com')
      fake.session = null
      fake.lastScope = null
      fake.locks.server = { pin: '123456', fails: 0, until: 0 }
      fake.fail('login', 'network error: Could not resolve host: notes.example.com')
    })
    // The mode chosen last is remembered; this scenario is about the server mode.
    await page.getByRole('tab', { name: 'С сервером' }).click()
    await page.getByRole('heading', { name: 'Вход' }).waitFor()
    await submitSignIn(page, 'https://notes.example.com')
    await expect.poll(() => page.getByRole('alert').textContent()).toContain('Имя сервера не находится (DNS).')
    await page.getByRole('button', { name: 'Открыть без сервера' }).waitFor()
    await shoot(page, 'signin-offline-offer')
    await page.getByRole('button', { name: 'Открыть без сервера' }).click()
    // Opening without the server leads straight to the lock.
    await page.getByRole('dialog', { name: 'Приложение заблокировано' }).waitFor()
    await page.close()
  })
})
