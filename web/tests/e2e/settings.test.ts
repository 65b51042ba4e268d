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

  it('marks the backups left readable without the key while the store is encrypted', async () => {
    const { page, errors } = await openTree(browser)
    // Noon, so that 30 hours ago is always yesterday.
    await page.clock.setFixedTime(new Date('2026-04-01T12:00:00+03:00'))
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      const hour = 3600
      const now = Math.floor(Date.now() / 1000)
      const copy = (ago: number, plain: boolean) => ({
        path: `/home/anna/backups/notes-${now - ago}.db`,
        name: `notes-${now - ago}.db`,
        ts: now - ago,
        size: 5_400_000,
        plain,
      })
      Object.assign(fake, { encrypted: true, encryptionWanted: true, backups: [copy(hour, false), copy(30 * hour, true), copy(80 * hour, true)] })
    })
    await page.keyboard.press('Control+Comma')
    const dialog = page.getByRole('dialog', { name: 'Настройки' })
    await dialog.getByRole('tab', { name: 'Данные' }).click()
    const warning = dialog.getByRole('note').filter({ hasText: 'не зашифрованы' })
    await warning.waitFor()
    expect(await warning.locator('.heading').textContent()).toBe('2 копии не зашифрованы')
    expect(await warning.locator('li').allTextContents()).toEqual([
      expect.stringMatching(/^вчера, \d\d:\d\d, 5\.1 МБ не зашифрована$/),
      expect.stringMatching(/ 5\.1 МБ не зашифрована$/),
    ])
    expect(await warning.textContent()).toContain('можно прочитать без ключа')
    await shoot(page, 'settings-plain-backups')
    // Asking to decrypt makes every copy plain on purpose: the warning goes.
    await dialog.getByLabel('Шифровать базу на этом компьютере').uncheck()
    await expect.poll(() => warning.count()).toBe(0)
    expect(await callsOf(page, 'set_encryption')).toEqual([{ enabled: false }])
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })

  it('asks before sharing settings the server already holds, and carries a settings file both ways', async () => {
    const { page, errors, ids } = await openTree(browser)
    // Noon, so that an hour ago is always today.
    await page.clock.setFixedTime(new Date('2026-04-01T12:00:00+03:00'))
    await page.evaluate((work) => {
      const fake = window.__velmar!.fake!
      const node = fake.db.list().find((n) => n.id === work)!
      node.metadata = { settings: { groups: { look: { at: Date.now() - 3_600_000, by: 'Ноутбук Анны', v: { theme: 'dark', look: { zoom: 110 } } } } } }
      // As the host: the sync reports what it pulled from the server.
      fake.nextSync = fake.report({ pulled_updated: 1 })
      const shell = (fake as unknown as { shell: { answers: { save: string[]; open: string[] } } }).shell
      shell.answers.save.push('/home/anna/velmar-settings.json')
      shell.answers.open.push('/home/anna/velmar-settings.json')
    }, ids.work)
    await page.keyboard.press('Control+Comma')
    const dialog = page.getByRole('dialog', { name: 'Настройки' })
    await dialog.getByRole('tab', { name: 'Данные' }).click()
    const toggle = dialog.getByRole('switch', { name: 'Синхронизировать настройки' })
    const ask = page.getByRole('alertdialog', { name: 'Настройки уже есть на сервере' })
    // The node list is read again by a sync, as after a change on the server.
    await dialog.getByRole('button', { name: 'Сейчас' }).click()
    await expect.poll(async () => (await callsOf(page, 'sync_now')).length).toBeGreaterThan(0)

    await toggle.check()
    await ask.waitFor()
    expect(await ask.textContent()).toContain('Их сохранил компьютер Ноутбук Анны сегодня в')
    await shoot(page, 'settings-ask')
    await ask.getByRole('button', { name: /Отмена/ }).click()
    expect(await toggle.isChecked()).toBe(false)
    expect(await callsOf(page, 'update_node')).toEqual([])

    await toggle.check()
    await ask.getByRole('button', { name: /Отправить эти/ }).click()
    await expect.poll(async () => (await callsOf(page, 'update_node')).length).toBe(1)
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBeNull()
    await toggle.uncheck()

    await page.evaluate((work) => {
      const fake = window.__velmar!.fake!
      const node = fake.db.list().find((n) => n.id === work)!
      ;(node.metadata as { settings: { groups: { look: { at: number; by: string } } } }).settings.groups.look = {
        at: Date.now() + 1000,
        by: 'Ноутбук Анны',
        v: { theme: 'dark', look: { zoom: 110 } },
      } as never
      // As the host: the next sync reports what it pulled from the server.
      fake.nextSync = fake.report({ pulled_updated: 1 })
    }, ids.work)
    const syncs = (await callsOf(page, 'sync_now')).length
    await dialog.getByRole('button', { name: 'Сейчас' }).click()
    await expect.poll(async () => (await callsOf(page, 'sync_now')).length).toBe(syncs + 1)
    await toggle.check()
    await ask.getByRole('button', { name: /Взять с сервера/ }).click()
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark')
    await dialog.getByText(/Обновлено сегодня в \d\d:\d\d · Ноутбук Анны/).waitFor()
    await shoot(page, 'settings-data-synced')

    await dialog.getByRole('button', { name: 'Сохранить в файл…' }).click()
    await page.getByText('Настройки сохранены: velmar-settings.json').waitFor()
    const saved = await page.evaluate(() =>
      (window.__velmar!.fake as unknown as { textFiles: Map<string, string> }).textFiles.get('/home/anna/velmar-settings.json')!,
    )
    expect(JSON.parse(saved)).toMatchObject({ format: 'velmar-settings', version: 1, theme: 'dark', look: { zoom: 110 } })
    await dialog.getByRole('button', { name: 'Сбросить всё' }).click()
    await dialog.getByRole('tab', { name: 'Интерфейс' }).click()
    expect(await dialog.getByRole('group', { name: 'Масштаб окна' }).textContent()).toContain('100%')
    expect(await dialog.getByRole('button', { name: 'Сброс', exact: true }).isDisabled()).toBe(true)
    await dialog.getByRole('tab', { name: 'Данные' }).click()
    await dialog.getByRole('button', { name: 'Загрузить из файла…' }).click()
    await page.getByText('Настройки загружены: velmar-settings.json').waitFor()
    await dialog.getByRole('tab', { name: 'Интерфейс' }).click()
    expect(await dialog.getByRole('group', { name: 'Масштаб окна' }).textContent()).toContain('110%')
    for (const tab of ['Код', 'Защита', 'Аккаунт']) {
      await dialog.getByRole('tab', { name: tab }).click()
      await shoot(page, `settings-${tab === 'Код' ? 'code' : tab === 'Защита' ? 'lock' : 'account'}`)
    }
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })
})
