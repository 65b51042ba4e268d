import type { Page } from 'playwright-core'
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

/** A PNG of the given size drawn by the page itself. */
async function pictureOf(page: Page, width: number, height: number): Promise<Buffer> {
  const data = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas')
      canvas.width = w
      canvas.height = h
      const g = canvas.getContext('2d')!
      g.fillStyle = '#3a7bd5'
      g.fillRect(0, 0, w, h)
      g.fillStyle = '#f6c945'
      g.beginPath()
      g.arc(w / 2, h / 2, Math.min(w, h) / 3, 0, Math.PI * 2)
      g.fill()
      return canvas.toDataURL('image/png').split(',')[1]
    },
    [width, height],
  )
  return Buffer.from(data, 'base64')
}

/** Width and height from a PNG's header. */
function pngSize(bytes: Uint8Array): [number, number] {
  const view = new DataView(bytes.buffer, bytes.byteOffset)
  return [view.getUint32(16), view.getUint32(20)]
}

async function openAccount(page: Page) {
  await page.evaluate(() => {
    const anna = window.__velmar!.fake!.accounts[0]
    Object.assign(anna, { firstname: 'Анна', lastname: 'Петрова', email: 'anna@example.org', role: 2, created: 1_700_000_000 })
    window.__velmar!.fake!.accounts.push({ id: 'u-boris', username: 'boris', password: 'pw', email: 'boris@example.org', created: 1_710_000_000 })
  })
  await page.keyboard.press('Control+Comma')
  const dialog = page.getByRole('dialog', { name: 'Настройки' })
  await dialog.getByRole('tab', { name: 'Аккаунт' }).click()
  await dialog.getByText('Анна Петрова').waitFor()
  return dialog
}

describe('the account screens in Chromium', () => {
  it('crops and uploads a photo, sets up and switches off two-factor sign-in', async () => {
    const { page, errors } = await openTree(browser)
    const dialog = await openAccount(page)
    expect(await dialog.textContent()).toContain('· 2 активных')
    await shoot(page, 'account-panel')

    const chooser = page.waitForEvent('filechooser')
    await dialog.getByRole('button', { name: 'Загрузить фото…' }).click()
    await (await chooser).setFiles({ name: 'портрет.png', mimeType: 'image/png', buffer: await pictureOf(page, 1200, 800) })
    const crop = page.getByRole('dialog', { name: 'Фото профиля' })
    await crop.getByRole('slider', { name: 'Масштаб' }).waitFor()
    await crop.getByRole('button', { name: 'Увеличить' }).click()
    await shoot(page, 'account-crop')
    // Escape belongs to the cropper: the settings stay open behind it
    await page.keyboard.press('Escape')
    expect(await crop.count()).toBe(0)
    expect(await dialog.isVisible()).toBe(true)

    const again = page.waitForEvent('filechooser')
    await dialog.getByRole('button', { name: 'Загрузить фото…' }).click()
    await (await again).setFiles({ name: 'портрет.png', mimeType: 'image/png', buffer: await pictureOf(page, 1200, 800) })
    await crop.getByRole('slider', { name: 'Масштаб' }).waitFor()
    await crop.getByRole('button', { name: 'Сохранить' }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Фото обновлено')
    const upload = await page.evaluate(() => {
      const u = window.__velmar!.fake!.server.avatarUpload!
      return { bytes: [...u.bytes], name: u.name, mime: u.mime }
    })
    expect(upload.name).toBe('avatar.png')
    expect(upload.mime).toBe('image/png')
    expect(pngSize(new Uint8Array(upload.bytes))).toEqual([512, 512])
    expect(await dialog.getByRole('button', { name: 'Убрать' }).isVisible()).toBe(true)
    await shoot(page, 'account-photo')

    await dialog.getByRole('button', { name: 'Включить…' }).click()
    await dialog.getByRole('button', { name: 'Начать настройку' }).click()
    await dialog.getByRole('img', { name: 'QR-код для приложения-аутентификатора' }).waitFor()
    await shoot(page, 'account-totp-setup')
    await dialog.getByLabel('Код из приложения').fill('123456')
    await dialog.getByRole('button', { name: 'Включить', exact: true }).click()
    await dialog.getByText('Сохраните резервные коды.').waitFor()
    await shoot(page, 'account-totp-codes')
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }))
    expect(storage).not.toContain('JBSWY3DP')
    expect(storage).not.toContain('a1b2-c3d4')
    await dialog.getByRole('button', { name: 'Я сохранил' }).click()
    await dialog.getByText('включена', { exact: true }).waitFor()

    await dialog.getByRole('button', { name: 'Отключить…' }).click()
    await dialog.getByLabel('Код из приложения').fill('123456')
    await dialog.getByRole('button', { name: 'Отключить', exact: true }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Двухфакторная защита отключена')
    await dialog.getByText('выключена', { exact: true }).waitFor()
    expect((await callsOf(page, 'totp_disable')).length).toBe(1)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 120_000)

  it('adds a user and deletes one after the typed name', async () => {
    const { page, errors } = await openTree(browser)
    const dialog = await openAccount(page)
    await dialog.getByRole('button', { name: 'Управление…' }).click()
    await dialog.getByText('Всего: 2').waitFor()
    await shoot(page, 'account-users')
    await dialog.getByRole('button', { name: 'Добавить пользователя' }).click()
    await dialog.getByLabel('Имя пользователя').fill('vera')
    await dialog.getByLabel('Пароль').fill('secret-1')
    await dialog.getByRole('button', { name: 'Создать' }).click()
    await dialog.getByText('Имя пользователя: от 5 до 30 символов.').waitFor()
    expect(await callsOf(page, 'users_create')).toEqual([])
    await dialog.getByLabel('Имя пользователя').fill('verap')
    await dialog.getByRole('button', { name: 'Создать' }).click()
    await dialog.getByText('Всего: 3').waitFor()

    await dialog.getByRole('button', { name: 'Действия: boris' }).click()
    await dialog.getByRole('menuitem', { name: 'Удалить аккаунт…' }).click()
    const remove = dialog.getByRole('button', { name: 'Удалить навсегда' })
    expect(await remove.isDisabled()).toBe(true)
    await dialog.getByLabel('Имя пользователя boris').fill('boris')
    await shoot(page, 'account-users-delete')
    await remove.click()
    await dialog.getByText('Всего: 2').waitFor()
    expect(await callsOf(page, 'users_delete')).toEqual([{ id: 'u-boris' }])
    expect(errors).toEqual([])
    await page.close()
  }, 90_000)
})
