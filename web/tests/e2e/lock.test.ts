import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openTree } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

describe('the lock screen in Chromium', () => {
  it('locks on Ctrl+L, refuses a wrong PIN, counts a wait down and unlocks', async () => {
    const { page, errors } = await openTree(browser)
    // a PIN set elsewhere, and the state the page reads from the status
    await page.evaluate(() => {
      window.__velmar!.fake!.locks.server = { pin: '246810', fails: 0, until: 0 }
      Object.assign(window.__velmar!.stores.lockState as object, { set: true, len: 6 })
    })
    await page.keyboard.press('Control+L')
    const lock = page.getByRole('dialog', { name: 'Приложение заблокировано' })
    await lock.waitFor()
    expect(await lock.textContent()).toContain('notes.example.org')
    expect(await page.getByRole('status').textContent()).toBe('Введите PIN с клавиатуры')
    await shoot(page, 'lock-screen')

    await page.keyboard.type('111111')
    await expect.poll(() => page.getByRole('status').textContent()).toBe('Неверный PIN, осталось попыток: 4')
    await shoot(page, 'lock-wrong')

    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      fake.locks.server!.until = Date.now() + 30_000
    })
    await page.keyboard.type('222222')
    await expect.poll(() => page.getByRole('status').textContent()).toMatch(/^Подождите (30|29) с$/)
    await page.keyboard.type('246810')
    expect((await callsOf(page, 'lock_check')).length).toBe(2)
    await shoot(page, 'lock-wait')

    await page.getByRole('button', { name: 'Забыли PIN?' }).click()
    await page.getByPlaceholder('Пароль аккаунта').waitFor()
    await shoot(page, 'lock-forgot')
    await page.getByRole('button', { name: 'Назад' }).click()

    // the host's wait ends early; the page keeps its own countdown until then
    await page.evaluate(() => {
      window.__velmar!.fake!.locks.server!.until = 0
      ;(window.__velmar!.stores.lockState as { waitUntil: number }).waitUntil = Date.now() + 1500
    })
    await expect.poll(() => page.getByRole('status').textContent(), { timeout: 10_000 }).toBe('Введите PIN с клавиатуры')
    await page.keyboard.type('246810')
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    expect(await lock.count()).toBe(0)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 90_000)
})
