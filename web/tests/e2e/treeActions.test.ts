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

async function centre(page: Page, name: string) {
  const box = (await row(page, name).boundingBox())!
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 }
}

async function drag(page: Page, from: string, to: string, beforeDrop?: () => Promise<void>) {
  const a = await centre(page, from)
  const b = await centre(page, to)
  await page.mouse.move(a.x, a.y)
  await page.mouse.down()
  await page.mouse.move(a.x + 3, a.y + 2)
  await page.mouse.move(b.x, b.y, { steps: 6 })
  await beforeDrop?.()
  await page.mouse.up()
}

const selectedRows = (page: Page) => page.locator('[role=treeitem][aria-selected=true]').count()

describe('drag and drop', () => {
  it('moves one nested node onto a folder, with the top-level zone shown and no selection after the drop', async () => {
    const { page, ids, errors } = await openTree(browser)
    await drag(page, 'Рецепт пирога', 'Планы', async () => {
      expect(await page.getByText('На верхний уровень').isVisible()).toBe(true)
      expect(await page.locator('.ghost').textContent()).toContain('Рецепт пирога')
      await shoot(page, 'tree-drag')
    })
    await expect.poll(() => callsOf(page, 'move_node')).toEqual([{ id: ids.recipe, parentId: ids.plans }])
    expect(await selectedRows(page)).toBe(0)
    expect(await page.evaluate(() => document.documentElement.classList.contains('dragging'))).toBe(false)
    expect(errors).toEqual([])
    await page.close()
  })

  it('shows no top-level zone for a top-level node, and Escape ends the drag without a move', async () => {
    const { page } = await openTree(browser)
    const a = await centre(page, 'Дом')
    await page.mouse.move(a.x, a.y)
    await page.mouse.down()
    await page.mouse.move(a.x + 10, a.y + 40, { steps: 4 })
    expect(await page.locator('.ghost').count()).toBe(1)
    expect(await page.getByText('На верхний уровень').count()).toBe(0)
    await page.keyboard.press('Escape')
    expect(await page.locator('.ghost').count()).toBe(0)
    await page.mouse.up()
    expect(await callsOf(page, 'move_node')).toEqual([])
    await page.close()
  })

  it('drags a multi-selection, opens a closed folder after a pause and scrolls near the edge', async () => {
    const { page, ids } = await openTree(browser)
    // Close "Встречи", then pick two notes.
    await row(page, 'Встречи').getByRole('button', { name: 'Свернуть' }).click()
    expect(await row(page, 'Встреча с командой').count()).toBe(0)
    await row(page, 'План на квартал').click({ modifiers: ['Control'] })
    await row(page, 'Рецепт пирога').click({ modifiers: ['Control'] })
    await page.getByRole('toolbar', { name: 'Действия с выбранным' }).waitFor()
    await drag(page, 'План на квартал', 'Встречи', async () => {
      expect(await page.locator('.ghost').textContent()).toContain('2 элемента')
      await row(page, 'Встреча с командой').waitFor()
    })
    await expect.poll(async () => (await callsOf(page, 'move_node')).length).toBe(2)
    expect(await callsOf(page, 'move_node')).toEqual(
      expect.arrayContaining([
        { id: ids.q1, parentId: ids.cat },
        { id: ids.recipe, parentId: ids.cat },
      ]),
    )
    // A short window makes the tree scroll; holding the pointer at its bottom edge scrolls it.
    await page.setViewportSize({ width: 1280, height: 420 })
    await page.evaluate(async () => {
      const api = window.__velmar!.api
      const parent = (await api.listNodes()).find((n) => n.name === 'Дом')!.id
      for (let i = 0; i < 25; i++) await api.createNode({ name: `Заметка ${i}`, role: 3, parent_id: parent } as never)
    })
    await page.getByRole('button', { name: 'Свернуть' }).first().click()
    await page.getByRole('button', { name: 'Развернуть' }).first().click()
    await row(page, 'Заметка 3').waitFor()
    const scroller = page.locator('.scroll')
    const box = (await scroller.boundingBox())!
    // A row in view: the press must land on the screen.
    const start = await centre(page, 'Дом')
    await page.mouse.move(start.x, start.y)
    await page.mouse.down()
    await page.mouse.move(start.x + 10, box.y + box.height - 8, { steps: 5 })
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(0)
    await page.keyboard.press('Escape')
    await page.mouse.up()
    await page.close()
  })

  it('scrolls a note opened from elsewhere into view, down and back up', async () => {
    const { page } = await openTree(browser)
    await page.setViewportSize({ width: 1280, height: 420 })
    const ids = await page.evaluate(async () => {
      const { api, stores } = window.__velmar!
      const parent = (await api.listNodes()).find((n) => n.name === 'Дом')!.id
      const made = []
      for (let i = 0; i < 60; i++) made.push((await api.createNode({ name: `Заметка ${i}`, role: 3, parent_id: parent } as never)).id)
      await (stores.app as { loadNodes(): Promise<void> }).loadNodes()
      return made
    })
    const scroller = page.locator('.scroll')
    const inView = (id: string) =>
      scroller.evaluate((el, id) => {
        const target = el.querySelector(`[data-node-id="${id}"]`)
        if (!target) return false
        const box = el.getBoundingClientRect()
        const at = target.getBoundingClientRect()
        return at.top >= box.top && at.bottom <= box.bottom
      }, id)
    for (const id of [ids[59], ids[0]]) {
      await page.evaluate((id) => (window.__velmar!.stores.app as { selectNode(id: string): void }).selectNode(id), id)
      await expect.poll(() => inView(id)).toBe(true)
    }
    await page.close()
  })
})

describe('menus, rename and the bar', () => {
  it('runs the tree menu by keyboard and renames in place', async () => {
    const { page, ids } = await openTree(browser)
    await row(page, 'План на квартал').click({ button: 'right' })
    const menu = page.getByRole('menu')
    await menu.waitFor()
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toContain('Переименовать')
    await page.keyboard.press('ArrowUp')
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toContain('Удалить…')
    expect(await menu.getByRole('menuitem', { name: /Выше/ }).isDisabled()).toBe(false)
    await shoot(page, 'tree-menu')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    const field = page.getByLabel('Название')
    await field.waitFor()
    await field.fill('План на год')
    await field.press('Enter')
    await expect.poll(() => callsOf(page, 'update_node')).toEqual([{ id: ids.q1, patch: { name: 'План на год' } }])
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.nodeId)).toBe(ids.q1)
    // F2 on the focused row, Escape cancels.
    await page.keyboard.press('F2')
    await page.getByLabel('Название').press('Escape')
    expect(await callsOf(page, 'update_node')).toHaveLength(1)
    // Delete outside a multi-selection does nothing.
    await page.keyboard.press('Delete')
    expect(await callsOf(page, 'delete_node')).toEqual([])
    // Another order disables "Выше" and "Ниже" with the hint.
    await page.getByRole('button', { name: 'Вручную' }).click()
    await page.getByRole('menuitemradio', { name: /По названию/ }).click()
    await row(page, 'План на год').click({ button: 'right' })
    const up = page.getByRole('menu').getByRole('menuitem', { name: /Выше/ })
    expect(await up.isDisabled()).toBe(true)
    expect(await up.getAttribute('title')).toBe('Порядок вручную: выберите «Вручную» в сортировке')
    await page.keyboard.press('Escape')
    expect(await page.getByRole('menu').count()).toBe(0)
    await page.close()
  })

  it('clears a multi-selection with Escape, after the settings in front of it are closed by the first', async () => {
    const { page, errors } = await openTree(browser)
    const bar = page.getByRole('toolbar', { name: 'Действия с выбранным' })
    const pick = async () => {
      await row(page, 'Планы').click({ modifiers: ['Control'] })
      await row(page, 'Рецепт пирога').click({ modifiers: ['Control'] })
      await bar.waitFor()
    }
    await pick()
    await page.keyboard.press('Escape')
    await bar.waitFor({ state: 'detached' })
    await pick()
    await page.evaluate(() => (window.__velmar!.stores.app as { openSettings(): void }).openSettings())
    await page.getByRole('dialog', { name: 'Настройки' }).waitFor()
    await page.keyboard.press('Escape')
    await page.getByRole('dialog', { name: 'Настройки' }).waitFor({ state: 'hidden' })
    expect(await bar.textContent()).toContain('Выбрано: 2 элемента')
    await page.keyboard.press('Escape')
    await bar.waitFor({ state: 'detached' })
    expect(errors).toEqual([])
    await page.close()
  })

  it('deletes a multi-selection from the bar after asking', async () => {
    const { page, ids } = await openTree(browser)
    await row(page, 'Планы').click({ modifiers: ['Control'] })
    await row(page, 'Рецепт пирога').click({ modifiers: ['Control'] })
    const bar = page.getByRole('toolbar', { name: 'Действия с выбранным' })
    expect(await bar.textContent()).toContain('Выбрано: 2 элемента')
    await bar.getByRole('button', { name: 'Удалить' }).click()
    expect(await bar.textContent()).toContain('Вместе с вложенным: ещё 1.')
    await shoot(page, 'tree-bar-delete')
    await bar.getByRole('group').getByRole('button', { name: 'Удалить' }).click()
    await expect.poll(async () => (await callsOf(page, 'delete_node')).map((a) => (a as { id: string }).id).sort()).toEqual([ids.plans, ids.recipe].sort())
    await page.close()
  })

  it('filters by tag and searches with tag terms', async () => {
    const { page } = await openTree(browser)
    await page.getByRole('button', { name: /^Теги/ }).click()
    await page.getByRole('dialog', { name: 'Выбор тегов' }).waitFor()
    await page.getByLabel('Найти тег').fill('ед')
    await page.getByLabel('Найти тег').press('Enter')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[data-result-id]').allTextContents()).toEqual([expect.stringContaining('Рецепт пирога')])
    await page.getByRole('button', { name: 'Сбросить' }).click()
    await page.getByLabel('Поиск по заметкам, файлам и тегам').fill('#wo')
    await expect.poll(() => page.locator('[data-result-id]').count()).toBe(2)
    await page.getByLabel('Поиск по заметкам, файлам и тегам').fill('кот #wo')
    await expect.poll(() => page.locator('[data-result-id] mark').count()).toBeGreaterThan(0)
    await shoot(page, 'tree-search')
    await page.getByLabel('Поиск по заметкам, файлам и тегам').press('Enter')
    expect(await page.getByLabel('Поиск по заметкам, файлам и тегам').inputValue()).toBe('')
    expect(await page.locator('[role=treeitem][aria-selected=true]').count()).toBe(1)
    await page.close()
  })

  it('opens the account menu and syncs from it', async () => {
    const { page } = await openTree(browser)
    await page.getByRole('button', { name: /Всё синхронизировано/ }).click()
    await page.getByRole('menuitem', { name: 'Синхронизировать сейчас' }).waitFor()
    await shoot(page, 'tree-account')
    const before = (await callsOf(page, 'sync_now')).length
    await page.getByRole('menuitem', { name: 'Синхронизировать сейчас' }).click()
    await expect.poll(async () => (await callsOf(page, 'sync_now')).length).toBe(before + 1)
    expect(await page.getByRole('menuitem', { name: 'Выйти' }).count()).toBe(0)
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })
})
