// A misbehaving server as the window shows it: the sign-in card, the status line, the notices
// and the toasts speak Russian, with the server's English words on a line of their own.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { openTree } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

describe('server failures in Chromium', () => {
  it('sign-in: a 429 says the wait, a 502 says the server is down for a while', async () => {
    const { page, errors } = await browser.open()
    await page.getByRole('heading', { name: 'Вход' }).waitFor()
    await page.evaluate(() => window.__velmar!.fake!.fail('login', 'server returned 429: too many requests (retry after 30 s)', 1))
    await page.getByLabel('Адрес сервера').fill('https://notes.example.com')
    await page.getByLabel('Логин').fill('bob')
    await page.getByLabel('Пароль').fill('pw')
    await page.getByRole('button', { name: 'Войти' }).click()
    await expect
      .poll(() => page.getByRole('alert').innerText())
      .toBe('Слишком много попыток входа. Подождите 30 секунд и попробуйте снова.\n(too many requests)')
    await shoot(page, 'errors-signin-429')
    await page.evaluate(() => window.__velmar!.fake!.fail('login', 'server returned 502: request failed', 1))
    await page.getByLabel('Пароль').fill('pw')
    await page.getByRole('button', { name: 'Войти' }).click()
    await expect.poll(() => page.getByRole('alert').innerText()).toBe('Сервер заметок временно недоступен (ответ 502). Попробуйте позже.')
    await shoot(page, 'errors-signin-502')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })

  it("the sync report's refusals and a full disk read in Russian, detail apart", async () => {
    const { page, errors } = await openTree(browser)
    await page.evaluate(() =>
      window.__velmar!.fake!.emit('sync-finished', {
        pushed_created: 0,
        pushed_updated: 0,
        pushed_deleted: 0,
        pulled_new: 0,
        pulled_updated: 0,
        pulled_deleted: 0,
        conflicts: [],
        warnings: [],
        errors: ['create "Заметка при 500": server returned 500: internal server error', 'upload "большой.pdf": server returned 413: request failed'],
        replaced: [],
      }),
    )
    const notice = page.locator('.notice', { hasText: 'Сервер не принял 2' })
    await notice.waitFor()
    expect(await notice.locator('li').allInnerTexts()).toEqual([
      'Не удалось создать на сервере «Заметка при 500»: на сервере произошла ошибка (ответ 500). Попробуйте позже.\n(internal server error)',
      'Не удалось отправить файл «большой.pdf»: файл слишком большой для сервера.',
    ])
    await shoot(page, 'errors-report')

    await page.evaluate(() => window.__velmar!.fake!.fail('update_node', 'database error: database or disk is full', 1))
    await page.locator('[role=treeitem]', { hasText: 'План на квартал' }).first().click()
    await page.locator('.cm-content').first().click()
    await page.keyboard.type(' ещё')
    const toast = page.locator('.toast.error')
    await expect.poll(() => toast.innerText(), { timeout: 15_000 }).toContain('На диске нет места: освободите место и повторите.\n(database or disk is full)')
    await shoot(page, 'errors-disk-full')
    expect(await violationsOf(page)).toEqual([])
    expect(errors.filter((e) => !/Failed to load resource/.test(e))).toEqual([])
    await page.close()
  })
})
