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

describe('the files view in Chromium', () => {
  it('lists, sorts, shows tiles, searches by content, selects, names after the note and undoes', async () => {
    const { page, errors, ids } = await openTree(browser)
    const files = await page.evaluate(async (noteId) => {
      const v = window.__velmar!
      const fake = v.fake!
      const db = fake.db
      let clock = Date.UTC(2026, 10, 20, 9)
      const add = (name: string, mime: string, size: number, parent: string | null, sent: boolean) => {
        const { node } = db.addFile(new Uint8Array(size), name, mime, parent)
        node.created_timestamp = clock
        clock += 86_400_000
        node.base_ts = sent ? 1 : null
        return node.id
      }
      const attachments = db.create({ name: 'Attachments', role: 2, parent_id: null, content: null, content_compiled: null, metadata: null } as never)
      const photo = add('IMG_2041.JPG', 'image/jpeg', 180_000, noteId, true)
      const report = add('Отчёт за квартал.pdf', 'application/pdf', 2_400_000, noteId, true)
      add('a.png', 'image/png', 10, attachments.id, true)
      add('A.PNG', 'image/png', 10, null, false)
      add('таблица продаж.csv', 'text/csv', 5_000, null, true)
      add('исходники.zip', 'application/zip', 640_000, null, false)
      const note = db.get(noteId)!
      note.content = `![](https://velmar-f.invalid/${photo})\n\n[отчёт](https://velmar-f.invalid/${report})`
      fake.handle('search_file_text', ({ query }) =>
        query === 'выручка' ? [{ id: report, loc: 7, kind: 'page', snippet: 'итоговая \u0001выручка\u0002 за квартал' }] : [],
      )
      fake.handle('rename_plan', () => ({
        items: [{ file_id: photo, old: 'IMG_2041.JPG', new: 'План на квартал 1.JPG', note_id: noteId, note_name: 'План на квартал', notes: 1 }],
        skipped: [{ file_id: 'x', old: 'A.PNG', reason: 'не вставлен ни в одну заметку' }],
      }))
      const rename = (items: { file_id: string; old: string; new: string }[], back: boolean) => {
        for (const item of items) db.update(item.file_id, { name: back ? item.old : item.new, content: back ? item.old : item.new })
        return { files: items.length, notes: 1 }
      }
      fake.handle('rename_apply', ({ items }) => rename(items, false))
      fake.handle('rename_undo', ({ items }) => rename(items, true))
      await (v.stores.app as { loadNodes(): Promise<void> }).loadNodes()
      return { photo, report }
    }, ids.q1)

    await page.getByRole('button', { name: /^Файлы/ }).click()
    await page.getByRole('heading', { name: 'Файлы' }).waitFor()
    const rows = page.locator('.files-table tbody tr[data-id]')
    await expect.poll(() => rows.count()).toBe(6)
    expect(await page.getByText('6 файлов · 3,1 МБ').count()).toBe(1)
    expect(await page.locator('.files-table .tag', { hasText: 'дубликат' }).count()).toBe(2)
    expect(await page.locator('.files-table .dot').count()).toBe(2)
    // Newest first by default; the parent note and the links come from the usage map.
    expect(await rows.first().locator('.name').textContent()).toContain('исходники.zip')
    const reportRow = page.locator(`tr[data-id="${files.report}"]`)
    await expect.poll(() => reportRow.locator('.c-links').textContent()).toBe('1')
    expect(await reportRow.locator('.note-link').textContent()).toBe('План на квартал')
    await shoot(page, 'files-table')

    await page.getByRole('button', { name: 'Размер', exact: true }).click()
    expect(await rows.first().locator('.name').textContent()).toContain('Отчёт за квартал.pdf')
    await page.getByRole('radio', { name: 'Невнятные имена' }).click()
    await expect.poll(() => rows.count()).toBe(1)
    await page.getByRole('radio', { name: 'Все' }).click()

    await page.getByRole('radio', { name: 'Плитки' }).click()
    await page.locator('.tiles-view .tile').first().waitFor()
    expect(await page.locator('.tiles-view .tile').count()).toBe(6)
    expect(await page.locator('.tiles-view .tag', { hasText: 'нет ссылок' }).count()).toBe(2)
    await shoot(page, 'files-tiles')

    await page.getByLabel('Поиск по имени и содержимому').fill('выручка')
    await page.getByText('Найдено в 1 файле (из 6)').waitFor()
    expect(await page.locator('.search-list .place').textContent()).toBe('стр. 7 · План на квартал')
    expect(await page.locator('.search-list mark').textContent()).toBe('выручка')
    expect(await page.locator('.search-list .reason').textContent()).toBe('по содержимому')
    expect(await callsOf(page, 'search_file_text')).toEqual([{ query: 'выручка', limit: 200 }])
    await shoot(page, 'files-search')

    await page.getByLabel('Поиск по имени и содержимому').fill('')
    await page.getByRole('radio', { name: 'Таблица' }).click()
    const boxes = page.getByRole('checkbox', { name: 'Выбрать файл' })
    await boxes.nth(0).click()
    await boxes.nth(2).click({ modifiers: ['Shift'] })
    const bar = page.getByRole('toolbar', { name: 'Действия с выбранными' })
    await bar.getByText(/^3 файла · /).waitFor()
    expect(await bar.getByRole('button', { name: 'В «Attachments»' }).count()).toBe(1)
    await shoot(page, 'files-selection')

    await bar.getByRole('button', { name: 'Назвать по заметке…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Назвать по заметке' })
    await dialog.getByText('План на квартал 1.JPG').waitFor()
    await dialog.getByText('A.PNG — не вставлен ни в одну заметку').waitFor()
    await shoot(page, 'files-plan')
    await dialog.getByRole('button', { name: 'Переименовать 1 файл' }).click()
    await page.getByText('Переименовано: 1 файл').waitFor()
    expect(await dialog.count()).toBe(0)
    await page.locator(`tr[data-id="${files.photo}"] .name`, { hasText: 'План на квартал 1.JPG' }).waitFor()
    await page.getByRole('button', { name: 'Отменить' }).click()
    await page.locator(`tr[data-id="${files.photo}"] .name`, { hasText: 'IMG_2041.JPG' }).waitFor()
    const [applied] = (await callsOf(page, 'rename_apply')) as { items: unknown[]; alts: boolean }[]
    expect(await callsOf(page, 'rename_undo')).toEqual([applied])
    expect(applied.alts).toBe(true)

    // A double click renames in place; Enter sends the stored and the full name.
    await page.locator(`tr[data-id="${files.report}"] .name`).dblclick()
    const field = page.getByLabel('Новое имя файла')
    expect(await field.inputValue()).toBe('Отчёт за квартал.pdf')
    await field.fill('Годовой отчёт.pdf')
    await field.press('Enter')
    await page.locator(`tr[data-id="${files.report}"] .name`, { hasText: 'Годовой отчёт.pdf' }).waitFor()
    expect((await callsOf(page, 'update_node')).at(-1)).toEqual({ id: files.report, patch: { name: 'Годовой отчёт.pdf', content: 'Годовой отчёт.pdf' } })

    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })

  it('draws the tiles in view only, asks for their thumbnails, and keeps the tile in use through scrolls and resizes', async () => {
    const { page, errors } = await openTree(browser)
    await page.evaluate(async () => {
      const v = window.__velmar!
      // Six months of fifty files, so that grouping by month gives headings between the rows.
      for (let i = 0; i < 300; i++) {
        const { node } = v.fake!.db.addFile(new TextEncoder().encode(`строка ${i}`), `заметки ${String(i).padStart(3, '0')}.txt`, 'text/plain', null)
        node.created_timestamp = Date.UTC(2026, 5 + Math.floor(i / 50), 1 + (i % 28), 12)
      }
      await (v.stores.app as { loadNodes(): Promise<void> }).loadNodes()
    })
    await page.getByRole('button', { name: /^Файлы/ }).click()
    await page.getByRole('radio', { name: 'Плитки' }).click()
    const tiles = page.locator('.tiles-view .tile')
    await tiles.first().waitFor()
    expect(await tiles.count()).toBeLessThan(60)
    const scroll = (to: 'top' | 'middle' | 'end') =>
      page.evaluate(async (to) => {
        let box = document.querySelector('.tiles-view')!.parentElement!
        while (!/auto|scroll/.test(getComputedStyle(box).overflowY)) box = box.parentElement!
        box.scrollTop = to === 'top' ? 0 : to === 'end' ? box.scrollHeight : (box.scrollHeight - box.clientHeight) / 2
        for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r))
      }, to)
    // The ids of the tiles whose picture shows, and the most tiles a drawn row holds.
    const inView = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.tiles-view .tile')]
          .filter((t) => {
            const box = t.querySelector('.picture')!.getBoundingClientRect()
            let [top, bottom] = [0, innerHeight]
            for (let up = t.parentElement; up; up = up.parentElement)
              if (/auto|scroll/.test(getComputedStyle(up).overflowY)) {
                const clip = up.getBoundingClientRect()
                ;[top, bottom] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom)]
              }
            return box.bottom > top && box.top < bottom
          })
          .map((t) => t.dataset.id!),
      )
    const perRow = () =>
      page.evaluate(() => {
        const tops = new Map<number, number>()
        for (const t of document.querySelectorAll<HTMLElement>('.tiles-view .tile')) {
          const top = Math.round(t.getBoundingClientRect().top)
          tops.set(top, (tops.get(top) ?? 0) + 1)
        }
        return Math.max(...tops.values())
      })
    const asked = async () => new Set(((await callsOf(page, 'thumb_get')) as { id: string }[]).map((c) => c.id))
    const askedAll = async (ids: string[]) => {
      const a = await asked()
      return ids.every((id) => a.has(id))
    }
    // Asked for: every tile whose picture shows, and none below the fold.
    const first = await inView()
    await expect.poll(() => askedAll(first)).toBe(true)
    await expect.poll(async () => (await page.locator('.tiles-view .file-thumb .lines').count()) >= first.length).toBe(true)
    expect([...(await asked())].sort()).toEqual([...first].sort())

    await scroll('end')
    const last = await inView()
    expect(last).toContain(await tiles.last().getAttribute('data-id'))
    await expect.poll(() => askedAll(last)).toBe(true)
    expect((await asked()).size).toBeLessThan(100)
    // Each asked tile is made and stored once (the text index reads the files too, so file_data
    // calls say nothing here).
    await expect.poll(async () => (await callsOf(page, 'thumb_put')).length === (await asked()).size).toBe(true)

    // Grouped by month, scrolled midway: headings between the rows, a few rows drawn.
    await page.getByRole('button', { name: 'Без группировки' }).click()
    await page.getByRole('menuitemradio', { name: 'По месяцу' }).click()
    await scroll('middle')
    expect((await inView()).length).toBeGreaterThan(0)
    expect(await tiles.count()).toBeLessThan(60)
    await page.locator('.tiles-view .group-head').first().waitFor()
    await shoot(page, 'files-tiles-scrolled')

    // A rename field keeps its tile, its text and the keyboard through a scroll away and back.
    const renamed = (await inView())[0]
    await page.locator(`.tile[data-id="${renamed}"] .name`).dblclick()
    const field = page.getByLabel('Новое имя файла')
    await field.fill('новое имя.txt')
    await scroll('top')
    await scroll('end')
    await scroll('middle')
    expect(await field.inputValue()).toBe('новое имя.txt')
    expect(await field.evaluate((f) => f === document.activeElement)).toBe(true)
    await field.press('Escape')

    // The columns follow the width.
    const wide = await perRow()
    await page.setViewportSize({ width: 900, height: 800 })
    await expect.poll(perRow).toBeLessThan(wide)
    expect((await inView()).length).toBeGreaterThan(0)

    // Shift picks the range across rows that are not drawn.
    await scroll('top')
    const from = (await inView())[0]
    await page.locator(`.tile[data-id="${from}"] .pick`).click()
    await scroll('end')
    await page.locator(`.tile[data-id="${await tiles.last().getAttribute('data-id')}"] .pick`).click({ modifiers: ['Shift'] })
    await page
      .getByRole('toolbar', { name: 'Действия с выбранными' })
      .getByText(/^300 файлов · /)
      .waitFor()
    await page.keyboard.press('Escape')

    // A file the preview steps to is scrolled to, and its tile is in view when the preview closes.
    await scroll('top')
    await page.locator(`.tile[data-id="${(await inView())[0]}"] .name`).click()
    const preview = page.getByRole('dialog', { name: /^Просмотр/ })
    await preview.waitFor()
    for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowRight')
    const stepped = await page.evaluate(() => document.querySelector('[role=dialog][aria-label^="Просмотр"]')!.getAttribute('aria-label')!)
    await page.keyboard.press('Escape')
    await preview.waitFor({ state: 'detached' })
    const shownNames = async () =>
      page.evaluate((ids) => ids.map((id) => document.querySelector(`.tile[data-id="${id}"] .name`)!.textContent!.trim()), await inView())
    await expect.poll(shownNames).toContain(stepped.replace('Просмотр: ', ''))

    expect(errors).toEqual([])
    await page.close()
  })
})
