import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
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
    await page
      .getByRole('button', { name: /План на квартал/ })
      .first()
      .waitFor()

    await row(page, 'Планы').click()
    await page.getByText('Категория · 1 элемент').waitFor()
    await page.getByRole('tab', { name: 'Доска' }).click()
    await page.locator('[data-col="0"]').getByText('План на квартал').waitFor()
    await page
      .getByRole('button', { name: /План на квартал/ })
      .last()
      .focus()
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

    // Away and back: the board is read again from what was stored, every change in it.
    await row(page, 'Рецепт пирога').click()
    await row(page, 'Планы').click()
    await page.locator('[data-col="0"]').getByText('План на квартал').waitFor()
    await page.locator('[data-col="2"]').getByText('Новая задача').waitFor()
    // The reset asks once more, then leaves the default columns with every card in the first.
    await page.getByRole('button', { name: 'Сбросить доску' }).click()
    await page.getByRole('button', { name: 'Точно сбросить?' }).click()
    await expect.poll(async () => (await callsOf(page, 'update_node')).length).toBe(4)
    await page.locator('[data-col="0"]').getByText('Новая задача').waitFor()
    expect(await page.getByRole('button', { name: 'Сбросить доску' }).count()).toBe(0)

    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('the dashboard over a quarter in Chromium', () => {
  it('shows 1 April with its week, a quarter back, a picked day and folded imports', async () => {
    const { page, errors } = await openTree(browser)
    await page.clock.setFixedTime(new Date('2026-04-01T12:00:00+03:00'))
    await page.evaluate(() => {
      const db = window.__velmar!.fake!.db
      const note = db.list().find((n) => n.role === 3)!
      const at = (iso: string) => new Date(iso).getTime()
      // The tree was made at the real time: move it to before the fixed day.
      db.activity.splice(0)
      for (const n of db.list()) n.created_timestamp = n.updated_timestamp = at('2026-03-20T10:00:00+03:00')
      const push = (ts: number, kind: 'create' | 'edit', src: 'local' | 'import' | 'remote', name = note.name) =>
        db.activity.push({ id: db.activity.length + 1, ts, kind, node_id: note.id, role: 3, name, count: 1, src })
      push(at('2026-02-15T10:00:00+03:00'), 'edit', 'remote')
      for (const [i, name] of ['Импорт 1', 'Импорт 2', 'Импорт 3'].entries()) push(at('2026-03-31T18:00:00+03:00') + i * 60_000, 'create', 'import', name)
      push(at('2026-04-01T09:30:00+03:00'), 'edit', 'local')
    })
    // The dashboard takes its "now" at each load: away to a note and back.
    await row(page, 'Рецепт пирога').click()
    await page.getByRole('button', { name: 'Дашборд' }).click()
    await page.getByText('II квартал 2026').waitFor()
    expect(await page.getByRole('button', { name: 'Следующий квартал' }).isDisabled()).toBe(true)
    await page.getByText(/за 7 дней: создано \d+, изменено \d+, удалено 0/).waitFor()
    await shoot(page, 'dashboard-april')

    await page.getByRole('button', { name: 'Предыдущий квартал' }).click()
    await page.getByText('I квартал 2026').waitFor()
    expect(await page.getByText(/за 7 дней/).count()).toBe(0)
    await page.getByRole('button', { name: 'Сегодня', exact: true }).waitFor()
    await page.getByRole('button', { name: /^31 марта: создано 3/ }).click()
    await page.getByText('Импортировано 3 элемента').waitFor()
    await page.getByRole('button', { name: /^31 марта 2026 ×/ }).waitFor()
    await shoot(page, 'dashboard-picked-day')
    await page.getByRole('button', { name: /^15 февраля: изменено 1/ }).click()
    await page.locator('.history .badge', { hasText: 'с сервера' }).waitFor()
    expect(await page.getByText('Импортировано 3 элемента').count()).toBe(0)
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })
})

/** The tree with the quarter's plan linking to the recipe, the link map open on it. */
async function openLinkedMap(options: { noWorker?: boolean } = {}) {
  const opened = await openTree(browser)
  const { page, ids } = opened
  // The map starts its worker when it opens: a page without workers lays out on its own thread.
  if (options.noWorker) await page.evaluate(() => Reflect.deleteProperty(window, 'Worker'))
  await page.evaluate(
    ([q1, recipe]) => {
      const db = window.__velmar!.fake!.signIn('anna', 'https://notes.example.org')
      db.list().find((n) => n.id === q1)!.content = `см. #${recipe}`
    },
    [ids.q1, ids.recipe],
  )
  await page.getByText('Карта связей', { exact: true }).click()
  await page.getByRole('heading', { name: 'Карта связей' }).waitFor()
  await page.getByText('3 заметки · 1 связь · 1 без связей').waitFor()
  return opened
}

describe('the link map in Chromium', () => {
  it('draws linked notes, filters, searches and opens a note by a click', async () => {
    const { page, errors } = await openLinkedMap()
    // Let the layout cool, then find the note by the search and click at the centre it moved to.
    await page.locator('canvas[data-settled=true]').waitFor({ state: 'attached' })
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
    await page.locator('canvas[data-settled=true]').waitFor({ state: 'attached' })
    await shoot(page, 'map-near')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

/** Waits until two frames of the map's canvas draw the same picture: the layout has cooled. */
async function mapSettled(page: Page): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(async () => {
        const canvas = document.querySelector('canvas')!
        const frame = () => new Promise((done) => requestAnimationFrame(done))
        const before = canvas.toDataURL()
        await frame()
        await frame()
        return canvas.toDataURL() === before
      }),
    )
    .toBe(true)
}

describe('pressing on the link map', () => {
  it('opens a note pressed off its centre with a little jitter, and a real drag does not', async () => {
    const { page, errors } = await openLinkedMap()
    await mapSettled(page)
    // The search centres the note; zooming at the centre keeps it there, at about 23 px across.
    await page.getByPlaceholder('Найти на карте').fill('пирог')
    await page.keyboard.press('Enter')
    for (let i = 0; i < 5; i++) await page.getByRole('button', { name: 'Приблизить' }).click()
    await mapSettled(page)
    const canvas = (await page.locator('canvas').boundingBox())!
    const x = canvas.x + canvas.width / 2
    const y = canvas.y + canvas.height / 2
    const pane = () => page.evaluate(() => document.querySelector('.pane')?.getAttribute('aria-label') ?? null)

    await page.mouse.move(x + 10, y)
    await page.mouse.down()
    await page.mouse.move(x + 10, y + 40, { steps: 4 })
    await page.mouse.up()
    await mapSettled(page)
    expect(await pane()).toBeNull()

    // Centred again wherever the drag left it.
    await page.getByPlaceholder('Найти на карте').press('Enter')
    await mapSettled(page)
    await page.mouse.move(x + 10, y)
    await page.mouse.down()
    await page.mouse.move(x + 11, y + 1)
    await page.mouse.move(x + 12, y + 1)
    await page.mouse.up()
    await expect.poll(pane).toBe('Рецепт пирога')
    expect(errors).toEqual([])
    await page.close()
  })

  it.each([
    ['in a worker', false, 'worker'],
    ['on the page where no worker runs', true, null],
  ])('lays out %s, and a wheel zoom and a pan leave the map drawn where they ended', async (_, noWorker, where) => {
    const { page, errors } = await openLinkedMap({ noWorker })
    await page.locator('canvas[data-settled=true]').waitFor({ state: 'attached' })
    expect(await page.locator('canvas').getAttribute('data-layout')).toBe(where)
    await page.getByPlaceholder('Найти на карте').fill('пирог')
    await page.keyboard.press('Enter')
    await mapSettled(page)
    const canvas = (await page.locator('canvas').boundingBox())!
    const x = canvas.x + canvas.width / 2
    const y = canvas.y + canvas.height / 2
    // Zooming at the centre keeps the note there; the pan from the empty corner away from the
    // legend carries it along.
    await page.mouse.move(x, y)
    for (const dy of [-120, -120, -120, 60]) await page.mouse.wheel(0, dy)
    const corner = { x: canvas.x + 15, y: canvas.y + 15 }
    await page.mouse.move(corner.x, corner.y)
    await page.mouse.down()
    await page.mouse.move(corner.x + 90, corner.y - 60, { steps: 6 })
    await page.mouse.up()
    await mapSettled(page)
    await shoot(page, 'map-moved')
    await page.mouse.click(x + 90, y - 60)
    await expect.poll(() => page.evaluate(() => document.querySelector('.pane')?.getAttribute('aria-label'))).toBe('Рецепт пирога')
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('dragging a note on a large map', () => {
  it.each([
    ['in a worker', false],
    ['on the page where no worker runs', true],
  ])('lays out %s, moves the note and its neighbourhood over the rest standing still, and leaves the note where it was dropped', async (_, noWorker) => {
    const { page, errors } = await openTree(browser)
    if (noWorker) await page.evaluate(() => Reflect.deleteProperty(window, 'Worker'))
    // 90 folders of 50 notes, each note linking the next one of its folder: 4,590 nodes.
    await page.evaluate(async () => {
      const v = window.__velmar!
      const app = v.stores.app as typeof import('../../src/stores/app')
      // A sync of the new notes would land mid-drag and lay the map out anew.
      await app.setPaused(true)
      const db = v.fake!.signIn('anna', 'https://notes.example.org')
      for (let f = 0; f < 90; f++) {
        const folder = db.create({ name: `Папка ${f}`, parent_id: null, role: 2 })
        const ids = Array.from({ length: 50 }, (_, k) => db.create({ name: `Заметка ${f}.${k}`, parent_id: folder.id, role: 3 }).id)
        ids.forEach((id, k) => db.update(id, { content: `см. #${ids[(k + 1) % ids.length]}` }))
      }
      await app.loadNodes()
    })
    await page.getByText('Карта связей', { exact: true }).click()
    await page.locator('canvas[data-settled=true]').waitFor({ state: 'attached' })
    await page.getByPlaceholder('Найти на карте').fill('Заметка 40.20')
    await page.keyboard.press('Enter')
    await page.getByPlaceholder('Найти на карте').fill('')
    const canvas = (await page.locator('canvas').boundingBox())!
    const x = canvas.x + canvas.width / 2
    const y = canvas.y + canvas.height / 2
    await page.mouse.move(x, y)
    await mapSettled(page)
    // The canvas's left and right tenths, far from the note's folder, as bytes.
    const sides = () =>
      page.evaluate(() => {
        const el = document.querySelector('canvas')!
        const ctx = el.getContext('2d')!
        const w = Math.floor(el.width / 10)
        return [0, el.width - w].flatMap((left) => [...ctx.getImageData(left, 0, w, el.height).data])
      })
    const before = await sides()
    await page.mouse.down()
    await page.mouse.move(x + 60, y + 40, { steps: 8 })
    await page.locator('canvas[data-drawn=part]').waitFor({ state: 'attached' })
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
    const during = await sides()
    // Shapes grouped into other paths may blend a little differently where they overlap: up to
    // 0.0026 of the bytes on a loaded two-core machine, where a map that moved whole changed 0.0136.
    const STILL = 0.004
    const changed = (now: number[]) => before.filter((b, i) => Math.abs(b - now[i]) > 24).length / before.length
    expect(before.some((b, i) => b !== before[i % 4])).toBe(true)
    expect(changed(during)).toBeLessThan(STILL)
    await page.mouse.up()
    await page.locator('canvas[data-settled=true]').waitFor({ state: 'attached' })
    await page.locator('canvas[data-drawn=whole]').waitFor({ state: 'attached' })
    // Drawn whole again at rest, the rest is where it stood.
    expect(changed(await sides())).toBeLessThan(STILL)
    await page.mouse.click(x + 60, y + 40)
    await expect.poll(() => page.evaluate(() => document.querySelector('.pane')?.getAttribute('aria-label'))).toBe('Заметка 40.20')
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
    const save = await page.evaluate(() =>
      (window.__velmar!.fake as unknown as { shell: { dialogs: { kind: string; args: { options?: { defaultPath?: string } } }[] } }).shell.dialogs.find(
        (d) => d.kind === 'save',
      ),
    )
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

describe('the migration dialog in Chromium', () => {
  it('moves the local storage with a second factor, progress, files waiting, then Готово', async () => {
    const { page, errors } = await browser.open()
    await page.getByRole('tab', { name: 'Только на этом компьютере' }).click()
    await page.getByLabel('Как вас называть').fill('Аня')
    await page.getByLabel('PIN-код (6 цифр)').fill('123456')
    await page.getByLabel('Повторите PIN-код').fill('123456')
    await page.getByRole('button', { name: 'Создать хранилище' }).click()
    await page.getByRole('separator', { name: 'Ширина боковой панели' }).waitFor()
    await page.evaluate(() => {
      const fake = window.__velmar!.fake!
      const w = window as unknown as { finishRun?: (v: unknown) => void }
      fake.handle('migrate_plan', () => ({ workspaces: 1, categories: 1, notes: 4, files: 2, file_bytes: 3 * 1024 * 1024 }))
      fake.handle('migrate_connect', () => ({ status: 'two_factor', pre_auth_token: 'pre', user_id: 'u-anna' }))
      fake.handle('migrate_verify_2fa', ({ code }) => {
        if (code !== '123456') throw 'server returned 403: bad code'
        return { id: 'u-anna', username: 'anna' }
      })
      fake.handle('migrate_cancel', () => null)
      fake.handle('migrate_set_storage', () => null)
      fake.handle('migrate_run', () => new Promise((done) => (w.finishRun = done)))
      fake.handle('migrate_resolve', () => [])
      fake.handle('migrate_finish', () => ({ server_url: 'https://notes.example.org', user: { id: 'u-anna', username: 'anna' } }))
      ;(window.__velmar!.stores.appStore as { migrateOpen: boolean }).migrateOpen = true
    })
    const dialog = page.getByRole('dialog', { name: 'Перенести на сервер' })
    await dialog.getByLabel('Адрес сервера').fill('https://notes.example.org')
    await dialog.getByLabel('Логин').fill('anna')
    await dialog.getByLabel('Пароль').fill('secret')
    await dialog.getByRole('button', { name: 'Войти и продолжить' }).click()
    await dialog.getByLabel('Код из приложения-аутентификатора').fill('654321')
    await dialog.getByRole('button', { name: 'Подтвердить' }).click()
    await dialog.getByText('Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.').waitFor()
    await dialog.getByLabel('Код из приложения-аутентификатора').fill('123456')
    await dialog.getByRole('button', { name: 'Подтвердить' }).click()
    await dialog.getByText('Вы вошли как anna на notes.example.org.').waitFor()
    await shoot(page, 'migrate-contents')

    await dialog.getByRole('button', { name: 'Начать перенос' }).click()
    await dialog.getByText('Переносим…').waitFor()
    await page.evaluate(() => window.__velmar!.fake!.emit('migrate-progress', { notes_left: 3, files_left: 2 }))
    await dialog.getByText('3 из 6').waitFor()
    expect(await dialog.getByRole('button', { name: 'Закрыть', exact: true }).first().isDisabled()).toBe(true)
    await page.keyboard.press('Escape')
    await dialog.waitFor()
    await shoot(page, 'migrate-progress')
    await page.evaluate(() =>
      (window as unknown as { finishRun: (v: unknown) => void }).finishRun({
        copied: {},
        report: { warnings: ['files waiting: the address of the file storage is not set'], errors: [] },
        notes_left: 0,
        files_left: 2,
      }),
    )
    await dialog.getByLabel('Адрес хранилища файлов').fill('https://files.example.org:9005/velmar/u-anna/')
    await page.evaluate(() =>
      window.__velmar!.fake!.handle('migrate_run', () => ({ copied: {}, report: { warnings: [], errors: [] }, notes_left: 0, files_left: 0 })),
    )
    await dialog.getByRole('button', { name: 'Продолжить' }).click()
    await dialog.getByText('«Готово» переключит приложение на серверный аккаунт.', { exact: false }).waitFor()
    expect((await callsOf(page, 'migrate_set_storage'))[0]).toEqual({ address: 'https://files.example.org:9005/velmar/u-anna/' })
    expect((await callsOf(page, 'migrate_run')).at(-1)).toEqual({ files: true, renameRoot: 'Из локального профиля' })
    await shoot(page, 'migrate-done')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    const reloaded = page.waitForEvent('load')
    await dialog.getByRole('button', { name: 'Готово' }).click()
    await reloaded
    await page.close()
  })
})
