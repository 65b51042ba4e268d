import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openTree, row } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'])
})
afterAll(async () => {
  await browser?.close()
})

describe('sharing in Chromium', () => {
  it('searches people, grants, changes and revokes access, makes and copies a code, then another user joins by the link', async () => {
    const { page, errors } = await openTree(browser)
    // the note as the server knows it, and a second account to share with
    await page.evaluate(async () => {
      const v = window.__velmar!
      const fake = v.fake!
      fake.accounts.push({ id: 'u-boris', username: 'boris', password: 'pw' }, { id: 'u-borislava', username: 'borislava', password: 'pw' })
      const node = [...fake.db.nodes.values()].find((n) => n.name === 'План на квартал')!
      fake.db.replaceId(node.id, 'srv-plan')
      fake.db.webBase = 'https://notes.example.org'
      await (v.stores.app as { loadNodes(): Promise<void>; loadWebBase(): Promise<void> }).loadNodes()
      await (v.stores.app as { loadWebBase(): Promise<void> }).loadWebBase()
    })
    await row(page, 'План на квартал').click()
    await page.getByRole('button', { name: 'Поделиться…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Поделиться: План на квартал' })
    await dialog.getByText('Пока доступ есть только у вас.').waitFor()

    const search = dialog.getByLabel('Найти человека')
    await search.pressSequentially('bo')
    // Two letters start no search: once the dialog has drawn the keys, it is not searching.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)))
    expect(await dialog.getByText('Ищу…').count()).toBe(0)
    expect(await callsOf(page, 'share_people')).toEqual([])
    await search.pressSequentially('r')
    await dialog.getByText('borislava').waitFor()
    expect(await callsOf(page, 'share_people')).toEqual([{ query: 'bor' }])
    await shoot(page, 'share-search')
    await dialog.getByRole('button', { name: 'Дать доступ' }).first().click()
    await expect.poll(() => page.locator('.toast').textContent()).toContain('получил доступ')
    const level = dialog.getByLabel('Уровень доступа: boris')
    await level.selectOption('2')
    await expect.poll(() => callsOf(page, 'share_set_level')).toEqual([{ node: 'srv-plan', grant: expect.any(String), level: 2 }])

    await dialog.getByLabel('Уровень доступа по приглашению').selectOption('2')
    await dialog.getByRole('button', { name: 'Создать код' }).click()
    const code = (await dialog.locator('.code').first().textContent())!.trim()
    expect(code).toMatch(/^[A-Z0-9]{6}$/)
    await dialog.getByRole('button', { name: 'Ссылка', exact: true }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toBe('Ссылка скопирована')
    const link = await page.evaluate(() => navigator.clipboard.readText())
    expect(link).toBe(`https://notes.example.org/dashboard/join-workspace?code=${code}`)
    await shoot(page, 'share-dialog')

    await dialog.getByRole('button', { name: 'Закрыть доступ: boris' }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toBe('Доступ «boris» закрыт')
    await page.keyboard.press('Escape')
    expect(await dialog.count()).toBe(0)

    // boris signs in on this computer and joins with the copied link
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      fake.signIn('boris', 'https://notes.example.org')
      const s = window.__velmar!.stores.app as { startSession(u: unknown, s: string, o: boolean): void; loadNodes(): Promise<void> }
      s.startSession({ id: 'u-boris', username: 'boris' }, 'https://notes.example.org', false)
      return s.loadNodes()
    })
    await page.locator('button.status').click()
    await page.getByRole('menuitem', { name: 'Войти по приглашению…' }).click()
    const join = page.getByRole('dialog', { name: 'Войти по приглашению' })
    await join.getByLabel('Код приглашения').fill(link)
    await shoot(page, 'share-join')
    await join.getByRole('button', { name: 'Получить доступ' }).click()
    await expect.poll(() => page.locator('.toast').textContent()).toBe('Доступ получен: «План на квартал» (редактирование)')
    await expect.poll(() => page.evaluate(() => (window.__velmar!.stores.appStore as { selectedId: string }).selectedId)).toBe('srv-plan')
    await row(page, 'План на квартал').waitFor()
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  }, 120_000)
})
