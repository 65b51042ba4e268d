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

describe('the sidebar in Chromium', () => {
  it('shows the tree, selects a note and creates one', async () => {
    const { page, errors } = await openTree(browser)
    await shoot(page, 'tree')
    await row(page, 'План на квартал').click()
    expect(await row(page, 'План на квартал').getAttribute('aria-selected')).toBe('true')
    await page.getByRole('button', { name: 'Новая заметка', exact: true }).click()
    await expect.poll(async () => (await callsOf(page, 'create_node')).length).toBe(1)
    const created = (await callsOf(page, 'create_node'))[0] as { new: { name: string; parent_id: string | null; role: number } }
    expect(created.new).toMatchObject({ name: 'Новая заметка', role: 3 })
    await row(page, 'Новая заметка').waitFor()
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
