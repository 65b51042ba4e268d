// The note renderer with forServer in Chromium against bare markdown-it on the same text, and the
// sanitiser's share (renderNote.ts says which notes). On "resave" only the runs of blocks the last
// render lacked are sanitised again; the sanitiser's figure is one pass over the whole HTML.
// Prints one table; asserts nothing.
import { it } from 'vitest'
import { RENDER_CASES, renderRows } from './renderNote'
import { gridPageForFile } from './start'

const grid = gridPageForFile()

it('measures', async () => {
  const page = await grid().context.newPage()
  await page.goto(grid().url)
  await page.waitForFunction(() => window.__grid !== undefined)
  const rows = await page.evaluate(`(${renderRows.toString()})(window.__grid, ${JSON.stringify(RENDER_CASES)}, true)`) as string[]
  console.log(rows.join('\n'))
  await page.close()
})
