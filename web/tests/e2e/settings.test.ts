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

describe('the settings dialog', () => {
  it('opens with the shortcut, moves between sections with the arrows and keeps a change', async () => {
    const { page, errors } = await openTree(browser)
    await page.keyboard.press('Control+Comma')
    const dialog = page.getByRole('dialog', { name: 'Настройки' })
    await dialog.waitFor()
    expect(await dialog.getByRole('tab').allTextContents()).toEqual(['Текст', 'Код', 'Интерфейс', 'Данные', 'Защита', 'Аккаунт'])
    expect(await dialog.locator('.prose h1').textContent()).toContain('Съешь ещё этих мягких булок')
    await shoot(page, 'settings-text')
    await dialog.getByRole('tab', { name: 'Текст' }).focus()
    await page.keyboard.press('ArrowLeft')
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('tab-account')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    expect(await dialog.getByRole('tabpanel').getAttribute('id')).toBe('panel-ui')
    await dialog.getByRole('button', { name: 'Увеличить' }).click()
    expect(await dialog.getByRole('group', { name: 'Масштаб окна' }).textContent()).toContain('105%')
    await shoot(page, 'settings-ui')
    await dialog.getByRole('tab', { name: 'Данные' }).click()
    await dialog.getByRole('combobox').first().selectOption('900')
    await expect.poll(() => callsOf(page, 'set_sync_interval')).toContainEqual({ seconds: 900 })
    await expect.poll(() => dialog.getByLabel('Шифровать базу на этом компьютере').isEnabled()).toBe(true)
    await shoot(page, 'settings-data')
    await page.keyboard.press('Escape')
    expect(await dialog.isVisible()).toBe(false)
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmar:ui') ?? '{}'))
    expect(stored.look.zoom).toBe(105)
    expect(stored.syncEvery).toBe(900)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })
})
