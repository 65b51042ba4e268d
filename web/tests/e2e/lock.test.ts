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

  it('sets a PIN in the settings after a mismatch, shows the preview, and takes a legacy 4-digit PIN', async () => {
    const { page, errors } = await openTree(browser)
    await page.keyboard.press('Control+L')
    const dialog = page.getByRole('dialog', { name: 'Настройки' })
    await dialog.getByRole('tab', { name: 'Защита', selected: true }).waitFor()
    await dialog.getByRole('button', { name: 'Задать PIN…' }).click()
    await dialog.getByText('Шаг 1 из 2 · Придумайте PIN из 6 цифр').waitFor()
    await page.keyboard.type('135790')
    await page.keyboard.press('Enter')
    await page.keyboard.type('135791')
    await page.keyboard.press('Enter')
    await dialog.getByText('PIN не совпадает, попробуйте ещё раз').waitFor()
    await shoot(page, 'lock-setup-mismatch')
    await page.keyboard.type('135790')
    await dialog.getByRole('button', { name: 'Сохранить' }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Блокировка включена')
    expect(await callsOf(page, 'lock_set')).toEqual([{ pin: '135790', current: null, local: false }])
    await dialog.getByTitle('Бухта').click()
    expect(await dialog.getByRole('radio', { name: 'Бухта' }).isChecked()).toBe(true)
    await dialog.getByLabel('Автоблокировка').selectOption('15')
    await dialog.locator('.preview .name').getByText('anna').waitFor()
    await shoot(page, 'lock-setup-options')
    await page.keyboard.press('Escape')

    // an older 4-digit PIN: four dots, checked at the fourth digit, and the notice once
    await page.evaluate(() => {
      window.__velmar!.fake!.locks.server = { pin: '2468', fails: 0, until: 0 }
      Object.assign(window.__velmar!.stores.lockState as object, { set: true, len: 4, legacy: true })
    })
    await page.keyboard.press('Control+L')
    const lock = page.getByRole('dialog', { name: 'Приложение заблокировано' })
    await lock.waitFor()
    expect(await lock.locator('.dots .dot').count()).toBe(4)
    await shoot(page, 'lock-legacy')
    await page.keyboard.type('2468')
    await expect.poll(() => page.locator('.toast').textContent()).toContain('PIN теперь состоит из 6 цифр.')
    expect(await lock.count()).toBe(0)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 90_000)

  it('wipes the local storage when its PIN is forgotten, and offers a new one', async () => {
    const { page, errors } = await browser.open()
    await page.getByRole('tab', { name: 'Только на этом компьютере' }).click()
    await page.getByLabel('Как вас называть').fill('Аня')
    await page.getByLabel('PIN-код (6 цифр)').fill('135790')
    await page.getByLabel('Повторите PIN-код').fill('135790')
    await page.getByRole('button', { name: 'Создать хранилище' }).click()
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    await page.keyboard.press('Control+L')
    const lock = page.getByRole('dialog', { name: 'Приложение заблокировано' })
    await lock.waitFor()

    await lock.getByRole('button', { name: 'Забыли PIN?' }).click()
    await lock.getByText('Без аккаунта PIN восстановить нельзя.', { exact: false }).waitFor()
    // No password form: the local storage has no account to confirm with.
    expect(await lock.getByPlaceholder('Пароль аккаунта').count()).toBe(0)
    await lock.getByRole('button', { name: 'Стереть хранилище…' }).click()
    await lock.getByText('Все локальные заметки будут удалены безвозвратно.').waitFor()
    expect(await callsOf(page, 'wipe_local')).toEqual([])
    await shoot(page, 'lock-wipe-ask')
    await lock.getByRole('button', { name: 'Да, стереть всё' }).click()

    // Back at the start with nothing kept: a new local storage is offered, not the old one.
    await page.getByRole('heading', { name: 'Работа без сервера' }).waitFor()
    expect(await lock.count()).toBe(0)
    expect(await page.getByLabel('Как вас называть').inputValue()).toBe('')
    expect(await callsOf(page, 'wipe_local')).toHaveLength(1)
    expect(await page.evaluate(() => window.__velmar!.fake!.locks.local)).toBeNull()
    await shoot(page, 'lock-wiped')
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 90_000)
})
