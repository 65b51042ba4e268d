import { resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { SCREENSHOTS, shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openTree, row } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

describe('address forms', () => {
  // The browser's own check of a URL field would answer first, in English, and send nothing.
  it('answer an address without a scheme in Russian when submitted from the keyboard', async () => {
    const { page, errors } = await openTree(browser)
    await page.evaluate(async () => {
      const v = window.__velmar!
      const node = [...v.fake!.db.nodes.values()].find((n) => n.name === 'План на квартал')!
      v.fake!.db.replaceId(node.id, 'srv-plan')
      await (v.stores.app as { loadNodes(): Promise<void> }).loadNodes()
      ;(v.stores.appStore as { storagePrompt: boolean }).storagePrompt = true
    })
    const storage = page.getByLabel('Адрес хранилища файлов')
    await storage.fill('files.example.org/velmar/')
    await storage.press('Enter')
    // The Russian sentence first, the host's own words on a line below it.
    await expect.poll(() => page.getByRole('alert').textContent()).toMatch(/^Адрес должен начинаться с http:\/\/ или https:\/\/\s*\(it must start/)
    expect(await callsOf(page, 'set_storage_base')).toEqual([{ address: 'files.example.org/velmar/' }])
    await page.getByRole('button', { name: 'Закрыть' }).click()

    await page.evaluate(() => void ((window.__velmar!.stores.appStore as { shareFor: string }).shareFor = 'srv-plan'))
    await page.getByLabel('Опубликовать по ссылке').check()
    const web = page.getByLabel('Адрес веб-версии вашего сервера')
    await web.fill('notes.example.org')
    await web.press('Enter')
    await expect.poll(() => page.getByRole('alert').textContent()).toMatch(/^Адрес должен начинаться с http:\/\/ или https:\/\/\s*\(it must start/)
    expect(await callsOf(page, 'set_web_base')).toEqual([{ address: 'notes.example.org' }])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('the move dialog and the palette', () => {
  it('moves a note to a searched place, closing before the move', async () => {
    const { page, ids, errors } = await openTree(browser)
    await row(page, 'Рецепт пирога').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Переместить…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Переместить «Рецепт пирога»' })
    await dialog.waitFor()
    expect(await dialog.getByRole('option').first().textContent()).toContain('Верхний уровень')
    await shoot(page, 'move-dialog')
    await page.keyboard.type('вст')
    expect(await dialog.getByRole('option').allTextContents()).toEqual([expect.stringContaining('Встречи')])
    await page.keyboard.press('Enter')
    expect(await dialog.count()).toBe(0)
    await expect.poll(() => callsOf(page, 'move_node')).toEqual([{ id: ids.recipe, parentId: ids.cat }])
    await expect.poll(() => page.locator('.toast').textContent()).toContain('перемещена')
    expect(errors).toEqual([])
    await page.close()
  })

  it('finds commands by word beginnings, keeps recents and finds notes', async () => {
    const { page } = await openTree(browser)
    await page.keyboard.press('Control+Shift+P')
    const palette = page.getByRole('dialog', { name: 'Палитра команд' })
    await palette.waitFor()
    expect(await palette.getByRole('option').count()).toBe(8)
    await page.keyboard.type('нов зам')
    expect(await palette.getByRole('option').first().textContent()).toContain('Новая заметка')
    await page.keyboard.press('Enter')
    await expect.poll(async () => (await callsOf(page, 'create_node')).length).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('velmar:recent-commands'))).toBe('["note.new"]')
    await page.keyboard.press('Control+Shift+P')
    await palette.waitFor()
    expect(await palette.locator('.section').first().textContent()).toBe('Недавние')
    expect(await palette.getByRole('option').first().textContent()).toContain('Новая заметка')
    await page.keyboard.type('пирог')
    await expect.poll(() => palette.locator('.section').allTextContents()).toContain('Заметки')
    await shoot(page, 'palette')
    await palette.getByRole('option', { name: /Рецепт пирога/ }).click()
    expect(await row(page, 'Рецепт пирога').getAttribute('aria-selected')).toBe('true')
    // The insert commands need an open note that is not protected.
    await page.keyboard.press('Control+Shift+P')
    await page.keyboard.type('вставить таблицу')
    expect(await palette.getByRole('option').first().textContent()).toContain('Вставить таблицу')
    // The listener must be in place before Enter, or a quick insert goes unseen.
    await page.evaluate(() => {
      const w = window as unknown as { inserted?: Promise<unknown> }
      w.inserted = new Promise((done) => window.addEventListener('crvd-insert', (e) => done((e as CustomEvent).detail), { once: true }))
    })
    await page.keyboard.press('Enter')
    await expect.poll(() => palette.count()).toBe(0)
    expect(await page.evaluate(() => (window as unknown as { inserted: Promise<unknown> }).inserted)).toBe('table')
    await row(page, 'Дом').click()
    await page.keyboard.press('Control+Shift+P')
    await page.keyboard.type('вставить таблицу')
    expect(await palette.getByRole('option', { name: /Вставить таблицу/ }).count()).toBe(0)
    await page.keyboard.press('Escape')
    expect(await palette.count()).toBe(0)
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })
})

describe('find and replace over notes', () => {
  it('replaces the ticked matches, then undoes', async () => {
    const { page, ids } = await openTree(browser)
    await page.keyboard.press('Control+Shift+F')
    const dialog = page.getByRole('dialog', { name: 'Найти и заменить' })
    await dialog.waitFor()
    await dialog.getByLabel('Найти', { exact: true }).fill('кот')
    await dialog.getByText('Только слово целиком').click()
    await expect.poll(() => dialog.locator('.status').textContent()).toBe('3 в 2 заметках')
    await dialog.getByLabel('Заменить на').fill('пёс')
    const names = await dialog.locator('.note-head strong').allTextContents()
    expect(names).toEqual(['Встреча с командой', 'План на квартал'])
    await dialog.getByLabel('Совпадение, строка 3').first().click()
    await page.locator('.note').nth(1).getByRole('checkbox').nth(1).uncheck()
    expect(await dialog.getByRole('button', { name: /^Заменить/ }).textContent()).toBe('Заменить 2')
    await shoot(page, 'find-dialog')
    await page.keyboard.press('Control+Enter')
    await expect.poll(() => dialog.count()).toBe(0)
    const content = (id: string) => page.evaluate((i) => window.__velmar!.fake!.db.get(i)?.content, id)
    expect(await content(ids.q1)).toBe('# План\n\nкот и котлета, пёс.')
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Заменено в 2 заметках')
    await page.getByRole('button', { name: 'Отменить' }).click()
    await expect.poll(() => content(ids.q1)).toBe('# План\n\nкот и котлета, кот.')
    await page.close()
  })
})

describe('export', () => {
  it('saves a note as PDF through the print view, and falls back to the print dialog', async () => {
    const { page, ids } = await openTree(browser)
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      fake.shell.answers.save.push('/tmp/папка с пробелом/План.pdf', '/tmp/второй.pdf')
      // The print job holds until the test lets it finish, so that the print view can be seen
      // while it is printed.
      fake.handle('save_page_pdf', () => new Promise((finish) => ((window as unknown as { finishPrint: () => void }).finishPrint = () => finish(null))))
    })
    await row(page, 'План на квартал').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Экспорт в PDF…' }).click()
    await expect.poll(() => callsOf(page, 'save_page_pdf')).toEqual([{ path: '/tmp/папка с пробелом/План.pdf' }])
    const printRoot = page.locator('.print-root')
    expect(await printRoot.textContent()).toContain('План на квартал')
    expect(await printRoot.textContent()).toContain('#work #план · Изменено')
    const dialogs = await page.evaluate(() => window.__velmar!.fake!.shell.dialogs.map((d) => d.args))
    expect(dialogs[0]).toMatchObject({ title: 'Сохранить как PDF', defaultPath: 'План на квартал.pdf' })
    // The print view under print media: only the note, on white paper, also in the dark theme.
    await page.emulateMedia({ media: 'print', colorScheme: 'dark' })
    expect(await page.locator('.sidebar-column').isVisible()).toBe(false)
    expect(await printRoot.evaluate((el) => getComputedStyle(el).display)).toBe('block')
    expect(await printRoot.locator('.print-title').isVisible()).toBe(true)
    await page.screenshot({ path: resolve(SCREENSHOTS, 'print-view-dark.png'), fullPage: true })
    await page.emulateMedia({ media: 'screen', colorScheme: null })
    expect(await printRoot.isVisible()).toBe(false)
    await page.evaluate(() => (window as unknown as { finishPrint: () => void }).finishPrint())
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Сохранено: План.pdf')
    // Printed, the note leaves the page: nothing of it stays in the print view.
    await expect.poll(() => printRoot.textContent()).toBe('')
    // The fallback road.
    await page.evaluate(() => window.__velmar!.fake!.fail('save_page_pdf', 'printing to a file is not available'))
    await row(page, 'План на квартал').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Экспорт в PDF…' }).click()
    await expect.poll(async () => (await callsOf(page, 'print_page')).length).toBe(1)
    expect(await page.title()).toBe('План на квартал')
    // The saved-file toast may still be leaving while this one comes in.
    await page.locator('.toast', { hasText: 'Прямое сохранение недоступно, открываю окно печати' }).waitFor()
    expect(ids.q1).toBeTruthy()
    await page.close()
  })

  it('exports two picked notes of the same name to a folder under unique names', async () => {
    const { page, ids } = await openTree(browser)
    await page.evaluate(async (parent) => {
      const fake = window.__velmar!.fake!
      await window.__velmar!.api.createNode({ name: 'План на квартал', role: 3, parent_id: parent } as never)
      fake.shell.answers.open.push('/tmp/выгрузка/')
      fake.handle('export_note_markdown', ({ path }) => ({ path, notes: 1, files: 0, skipped: [] }))
    }, ids.cat)
    // A new note reloads the list; then one twin is selected and the other picked with it.
    await page.getByRole('button', { name: 'Новая заметка', exact: true }).click()
    const rows = page.locator('[role=treeitem]', { hasText: 'План на квартал' })
    await expect.poll(() => rows.count()).toBe(2)
    await rows.nth(0).click()
    await rows.nth(1).click({ modifiers: ['Control'] })
    await page.getByRole('toolbar', { name: 'Действия с выбранным' }).getByRole('button', { name: 'Экспорт в папку' }).click()
    await expect
      .poll(async () => (await callsOf(page, 'export_note_markdown')).map((a) => (a as { path: string }).path).sort())
      .toEqual(['/tmp/выгрузка/План на квартал 2.md', '/tmp/выгрузка/План на квартал.md'])
    await expect.poll(() => page.locator('.toast').textContent()).toContain('Сохранено: 2 элемента')
    await page.close()
  })
})
