// The note pane in Chromium on the scenario build: a 5,000-line note (100 code blocks, 50 tables,
// 200 formulas, 10 diagrams). Typing at the end of a line, one character at a time, from the input
// to the next painted frame, and cursor moves a line down, with live preview on and off. The save's
// render of a 100 KB note is render.chromium.ts's; editor.window.ts is the same in the real window.
// Prints one table; asserts nothing.
import { it } from 'vitest'
import { openNote, openSignedIn } from '../../web/tests/e2e/notePage'
import { bigNote, row, timeInPage } from './editorNote'
import { chromiumForFile } from './start'

const browser = chromiumForFile()

it('measures', async () => {
  const { page } = await openSignedIn(browser())
  await openNote(page, { name: 'Большая', content: bigNote() })
  await page.locator('.cm-content').waitFor()
  await page.waitForTimeout(2000)
  const rows: string[] = [`Chromium, page ${await page.evaluate(() => `${innerWidth}×${innerHeight}`)}`]
  for (const live of [true, false]) {
    const pressed = await page.getByRole('button', { name: 'Живой просмотр' }).getAttribute('aria-pressed')
    if ((pressed === 'true') !== live) await page.getByRole('button', { name: 'Живой просмотр' }).click()
    await page.waitForTimeout(1000)
    await page.locator('.cm-line').nth(20).click()
    await page.keyboard.press('End')
    rows.push(row('Chromium', live, await page.evaluate(timeInPage, 60)))
  }
  console.log(rows.join('\n'))
  await page.close()
})
