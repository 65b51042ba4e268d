import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openTree, row } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

type Patch = [string, { metadata: { kanban: { cardColumns: Record<string, string> } } }]

describe('the dashboard and the folder board in Chromium', () => {
  it('shows the dashboard with nothing selected, then a category as list and board', async () => {
    const { page, errors, ids } = await openTree(browser)
    await page.getByRole('heading', { name: 'Дашборд' }).waitFor()
    await page.getByText('Заметок', { exact: true }).waitFor()
    expect(await page.locator('.tile').first().textContent()).toContain('3')
    await shoot(page, 'dashboard')
    await page.getByRole('button', { name: /План на квартал/ }).first().waitFor()

    await row(page, 'Планы').click()
    await page.getByText('Категория · 1 элемент').waitFor()
    await page.getByRole('tab', { name: 'Доска' }).click()
    await page.locator('[data-col="0"]').getByText('План на квартал').waitFor()
    await page.getByRole('button', { name: /План на квартал/ }).last().focus()
    await page.keyboard.press('Alt+ArrowRight')
    await expect.poll(async () => (await callsOf(page, 'update_node')).length).toBe(1)
    const [first] = (await callsOf(page, 'update_node')) as unknown as { id: string; patch: Patch[1] }[]
    expect(first.id).toBe(ids.plans)
    expect(Object.keys(first.patch)).toEqual(['metadata'])
    expect(first.patch.metadata.kanban.cardColumns).toEqual({ [ids.q1]: '1' })
    await page.locator('[data-col="1"]').getByText('План на квартал').waitFor()

    await shoot(page, 'board-before-drag')
    // A drag back to the first column moves the card and does not open it.
    const card = page.locator('[data-col="1"] .card').first()
    const box = (await card.boundingBox())!
    const target = (await page.locator('[data-col="0"]').boundingBox())!
    await page.mouse.move(box.x + 20, box.y + 10)
    await page.mouse.down()
    await page.mouse.move(box.x + 40, box.y + 20, { steps: 3 })
    await page.mouse.move(target.x + 60, target.y + 40, { steps: 5 })
    await page.mouse.up()
    await page.locator('[data-col="0"]').getByText('План на квартал').waitFor()
    await expect.poll(async () => (await callsOf(page, 'update_node')).length).toBe(2)
    expect(await page.getByText('Категория · 1 элемент').count()).toBe(1)

    // A new card is a note with empty text in its column.
    await page.locator('[data-col="2"]').getByRole('button', { name: '+ Добавить' }).click()
    await page.getByPlaceholder('Название, Enter — добавить').fill('Новая задача')
    await page.keyboard.press('Enter')
    await page.locator('[data-col="2"]').getByText('Новая задача').waitFor()
    const created = (await callsOf(page, 'create_node')).at(-1) as { new: Record<string, unknown> }
    expect(created.new).toMatchObject({ name: 'Новая задача', parent_id: ids.plans, role: 3, content: '', content_compiled: '' })
    await expect.poll(async () => (await callsOf(page, 'update_node')).length).toBe(3)
    await page.locator('[data-col="0"]').getByText('План на квартал').waitFor()
    await shoot(page, 'board')

    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('the link map in Chromium', () => {
  it('draws linked notes, filters, searches and opens a note by a click', async () => {
    const { page, errors, ids } = await openTree(browser)
    await page.evaluate(
      ([q1, recipe]) => {
        const db = window.__velmar!.fake!.signIn('anna', 'https://notes.example.org')
        const note = db.list().find((n) => n.id === q1)!
        note.content = `см. #${recipe}`
      },
      [ids.q1, ids.recipe],
    )
    await page.getByText('Карта связей', { exact: true }).click()
    await page.getByRole('heading', { name: 'Карта связей' }).waitFor()
    await page.getByText('3 заметки · 1 связь · 1 без связей').waitFor()
    // Let the layout cool, then find the note by the search and click at the centre it moved to.
    await page.waitForTimeout(3500)
    await page.getByPlaceholder('Найти на карте').fill('пирог')
    await page.keyboard.press('Enter')
    await page.locator('.matches', { hasText: '1' }).waitFor()
    await shoot(page, 'map')
    const canvas = (await page.locator('canvas').boundingBox())!
    await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2)
    await expect.poll(() => page.evaluate(() => document.querySelector('.pane')?.getAttribute('aria-label'))).toBe('Рецепт пирога')

    await page.getByText('Карта связей', { exact: true }).click()
    await page.getByRole('button', { name: 'Фильтры' }).click()
    await page.getByLabel('Заметки без связей').check()
    await page.getByRole('button', { name: /Фильтры\s*1/ }).waitFor()
    await page.getByRole('tab', { name: 'Вокруг текущей' }).click()
    await page.keyboard.press('Escape')
    await page.getByText('Глубина: 2').waitFor()
    await page.waitForTimeout(3500)
    await shoot(page, 'map-near')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('the transfer dialog in Chromium', () => {
  it('exports a folder under its own file name, then imports into a folder with a report', async () => {
    const { page, errors, ids } = await openTree(browser)
    await page.evaluate(() => {
      const shell = (window.__velmar!.fake as unknown as { shell: { answers: { save: string[]; open: string[] } } }).shell
      shell.answers.save.push('/home/anna/Планы.zip')
      shell.answers.open.push('/home/anna/Рецепты.md')
    })
    await row(page, 'Планы').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Экспорт папки…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Экспорт и импорт' })
    await dialog.getByText('Только «Планы»').waitFor()
    await dialog.getByRole('button', { name: 'Выбрать файл и сохранить…' }).click()
    await dialog.getByText(/Сохранено заметок и папок: \d+, файлов: 0\./).waitFor()
    const save = await page.evaluate(() => (window.__velmar!.fake as unknown as { shell: { dialogs: { kind: string; args: { options?: { defaultPath?: string } } }[] } }).shell.dialogs.find((d) => d.kind === 'save'))
    expect(JSON.stringify(save)).toMatch(/Планы-\d{4}-\d\d-\d\d\.zip/)
    expect((await callsOf(page, 'export_backup'))[0]).toMatchObject({ path: '/home/anna/Планы.zip', includeFiles: true, root: ids.plans })
    await shoot(page, 'transfer-export')

    await dialog.getByRole('tab', { name: 'Импорт' }).click()
    await dialog.getByLabel('Куда импортировать').selectOption({ label: '\u2003Встречи' })
    await dialog.getByRole('button', { name: 'Файл .md…' }).click()
    await dialog.getByText('Добавлено: 1 заметка.').waitFor()
    expect((await callsOf(page, 'import_archive'))[0]).toMatchObject({
      path: '/home/anna/Рецепты.md',
      options: { parent: ids.cat, skip_existing: true, preserve_timestamps: true, extract_front_matter: true },
    })
    await row(page, 'Рецепты').waitFor()
    await shoot(page, 'transfer-import')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
