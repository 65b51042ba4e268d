import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openNote, openSignedIn } from './notePage'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

/** Makes a note of the fake's another user's, shared with this one at the level, as a sync leaves it. */
const shareNote = (page: Page, id: string, level: number) =>
  page.evaluate(
    async ({ id, level }) => {
      const v = window.__velmar!
      const node = v.fake!.db.get(id)!
      Object.assign(node, { user_id: 'u-olga', shared_level: level, dirty: false, base_ts: node.updated_timestamp })
      ;(v.stores.appStore as { nodes: unknown[] }).nodes = await v.api.listNodes()
    },
    { id, level },
  )
const select = (page: Page, id: string) =>
  page.evaluate((nodeId) => ((window.__velmar!.stores.appStore as { selectedId: string | null }).selectedId = nodeId), id)
const updatesOf = async (page: Page, id: string) => ((await callsOf(page, 'update_node')) as Array<{ id: string }>).filter((c) => c.id === id)
const contentOf = (page: Page, id: string) => page.evaluate((nodeId) => window.__velmar!.fake!.db.get(nodeId)?.content ?? null, id)

describe('a note shared for reading only', () => {
  it('shows its level, takes no typing, title or deletion, and sends nothing; an editable share stays writable', async () => {
    const { page, errors } = await openSignedIn(browser)
    const editable = await openNote(page, { name: 'Общая правка', content: 'можно' })
    const viewOnly = await openNote(page, { name: 'Только читать', content: 'текст Ольги' })
    await shareNote(page, viewOnly, 1)
    await shareNote(page, editable, 2)

    const header = page.locator('.pane .head')
    await header.getByText('Просмотр').waitFor()
    await page.getByText('Открыто вам только для просмотра: изменить может владелец.').waitFor()
    expect(await header.getByRole('button', { name: 'Удалить' }).count()).toBe(0)
    expect(await page.getByRole('toolbar', { name: 'Форматирование' }).getByRole('button').count()).toBe(0)

    await page.locator('.cm-content').click()
    await page.keyboard.type('правка')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+b')
    const title = page.getByLabel('Название')
    await title.click()
    await page.keyboard.press('End')
    await page.keyboard.type(' мои слова')
    await page.keyboard.press('Enter')
    expect(await title.inputValue()).toBe('Только читать')
    expect(await page.locator('.cm-content').innerText()).toContain('текст Ольги')
    expect(await page.locator('.cm-content').innerText()).not.toContain('правка')
    // Reading allows taking a quote: the text selects, unlike a protected note's.
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+a')
    expect(await page.evaluate(() => window.getSelection()?.toString() ?? '')).toContain('текст Ольги')
    await shoot(page, 'note-view-only')

    // Leaving the note saves what is pending; the save of the editable note shows that happened.
    await select(page, editable)
    await header.getByText('Редактирование').waitFor()
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' и правлю')
    await expect.poll(() => contentOf(page, editable)).toBe('можно и правлю')
    expect(await updatesOf(page, viewOnly)).toEqual([])
    expect(await contentOf(page, viewOnly)).toBe('текст Ольги')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
