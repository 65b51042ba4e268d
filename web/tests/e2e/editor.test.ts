import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openNote, openSignedIn } from './notePage'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

describe('the note pane in Chromium', () => {
  it('writes a note: heading, list continuation, bold, one save', async () => {
    const { page, errors } = await openSignedIn(browser)
    await openNote(page, { name: 'Первая' })
    await page.getByLabel('Текст заметки').waitFor()
    await page.getByLabel('Текст заметки').click()
    await page.keyboard.type('# Заголовок\n- один\nдва')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+b')
    await expect.poll(() => callsOf(page, 'update_node'), { timeout: 5000 }).toHaveLength(1)
    const [save] = (await callsOf(page, 'update_node')) as Array<{ patch: Record<string, string> }>
    expect(Object.keys(save.patch).sort()).toEqual(['content', 'content_compiled'])
    expect(save.patch.content).toBe('# Заголовок\n- один\n- два\n- **жирный**')
    await shoot(page, 'editor-pane')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('the live preview in Chromium', () => {
  it('draws a showcase note', async () => {
    const { SHOWCASE } = await import('./showcase')
    const { page, errors } = await openSignedIn(browser)
    await openNote(page, { name: 'Витрина', content: SHOWCASE })
    await page.locator('.cm-diagram.ready').waitFor({ timeout: 20000 })
    await page.locator('.cm-math').first().waitFor()
    await shoot(page, 'editor-showcase')
    expect(await page.locator('.cm-check').count()).toBe(2)
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
