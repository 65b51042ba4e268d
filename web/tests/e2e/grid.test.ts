// The table grid in a bare editor, and the note renderer, in Chromium, on the page of
// tests/e2e/grid (built and served by gridPage.ts).
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, violationsOf } from './harness'
import { startGridPage, type GridPage } from './gridPage'

let grid: GridPage

beforeAll(async () => {
  grid = await startGridPage()
})

afterAll(async () => {
  await grid?.close()
})

async function openGrid(doc: string): Promise<{ page: Page; errors: string[] }> {
  const page = await grid.context.newPage()
  const errors: string[] = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text())
  })
  await page.goto(grid.url)
  await page.waitForFunction(() => window.__grid !== undefined)
  await page.evaluate((d) => window.__grid.open(d), doc)
  await page.waitForSelector('.cm-grid')
  return { page, errors }
}

const text = (page: Page) => page.evaluate(() => window.__grid.text())
const writes = (page: Page) => page.evaluate(() => window.__grid.writes.length)
const cell = (page: Page, row: number, column: number) => page.locator('.cm-grid tr').nth(row).locator('th, td').nth(column)

const TABLE = '| Город | Число |\n| --- | --: |\n| Москва | 10 |\n| Тверь | 9 |'

describe('the table grid in Chromium', () => {
  it('keeps "a|b" in one cell and writes once when the text below is clicked', async () => {
    const { page, errors } = await openGrid(`${TABLE}\n\nТекст ниже`)
    await cell(page, 1, 0).click()
    await page.keyboard.press('End')
    await page.keyboard.type(' a|b')
    await page.getByText('Текст ниже').click({ position: { x: 20, y: 5 } })
    await expect.poll(() => writes(page)).toBe(1)
    const doc = await text(page)
    expect(doc.split('\n')[2]).toMatch(/^\| Москва a\\\|b \| 10 +\|$/)
    // The cursor stays where the click put it, in the line below the table.
    const cursor = await page.evaluate(() => window.__grid.cursor())
    expect(cursor).toBeGreaterThan(doc.indexOf('Текст ниже'))
    // A frame and then a task: whatever the click left queued has run.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))))
    expect(await writes(page)).toBe(1)
    expect(await cell(page, 1, 0).getAttribute('data-raw')).toBe('Москва a\\|b')
    expect(errors).toEqual([])
    expect(await violationsOf(page)).toEqual([])
    await page.close()
  })

  it('appends a row with Tab from the last cell and focuses its first cell', async () => {
    const { page } = await openGrid(TABLE)
    await cell(page, 2, 1).click()
    await page.keyboard.press('Tab')
    await expect.poll(() => text(page).then((t) => t.split('\n').length)).toBe(5)
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('tr')?.rowIndex)).toBe(3)
    await page.keyboard.type('Клин')
    await page.keyboard.press('Tab')
    await expect.poll(() => text(page).then((t) => t.split('\n')[4])).toMatch(/^\| Клин +\| +\|$/)
    await page.close()
  })

  it('grows the table when a 3 × 2 block of cells is pasted', async () => {
    const { page } = await openGrid('| a | b |\n| --- | --- |\n| 1 | 2 |')
    await cell(page, 1, 1).click()
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.setData('text/plain', 'x\ty\nz\tw\nq\tr')
      document.activeElement!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => text(page).then((t) => t.split('\n').length)).toBe(5)
    const rows = (await text(page)).split('\n')
    expect(rows.map((r) => r.split('|').length - 2)).toEqual([3, 3, 3, 3, 3])
    expect(rows[4]).toMatch(/^\| +\| q +\| r +\|$/)
    await page.close()
  })

  it('sorts by the current column from the toolbar and keeps the header first', async () => {
    const { page } = await openGrid('| Число |\n| --- |\n| 10 |\n|  |\n| 1,5 |\n| 9 |')
    const asc = page.locator('.cm-grid-bar button[data-action="sort-asc"]')
    expect(await asc.textContent()).toBe('↑ А→Я')
    expect(await asc.isDisabled()).toBe(true)
    await cell(page, 1, 0).click()
    await expect.poll(() => asc.isDisabled()).toBe(false)
    await page.locator('.cm-grid').hover()
    await asc.click()
    await expect
      .poll(() =>
        text(page).then((t) =>
          t
            .split('\n')
            .slice(2)
            .map((r) => r.replace(/[| ]/g, '')),
        ),
      )
      .toEqual(['1,5', '9', '10', ''])
    // The button left the focus in the cell.
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe('TD')
    await shoot(page, 'grid')
    await page.close()
  })

  it('leaves a table typed key by key at the end of the note exactly as typed', async () => {
    const page = await grid.context.newPage()
    await page.goto(grid.url)
    await page.waitForFunction(() => window.__grid !== undefined)
    await page.evaluate(() => window.__grid.open('Список:\n\n'))
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    const typed = ['| A | B |', '|---|---|', '| 1 | 2 |']
    for (const [i, row] of typed.entries()) {
      if (i > 0) await page.keyboard.press('Enter')
      await page.keyboard.type(row, { delay: 5 })
    }
    // Stepping back along the last row and to its end again is no move below the table.
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('End')
    // The breaks would come on the next tick: a later tick has seen them or not.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)))
    expect(await text(page)).toBe(`Список:\n\n${typed.join('\n')}`)
    await page.close()
  })

  it('puts a cursor below a final table after a click under it, without writing the table', async () => {
    const { page } = await openGrid(TABLE)
    const box = (await page.locator('.cm-grid').boundingBox())!
    await page.mouse.click(box.x + 40, box.y + box.height + 60)
    await expect.poll(() => text(page)).toBe(`${TABLE}\n\n`)
    expect(await writes(page)).toBe(1)
    await page.keyboard.type('после')
    expect(await text(page)).toBe(`${TABLE}\n\nпосле`)
    await page.close()
  })
})

describe('the note renderer in Chromium', () => {
  it('renders and sanitises hostile notes without running anything', async () => {
    const { page, errors } = await openGrid(TABLE)
    const result = await page.evaluate(async () => {
      const note = [
        '<img src=x onerror="window.__ran = 1"> <script>window.__ran = 2</script>',
        '$\\href{javascript:window.__ran=3}{f}$ [a](javascript:window.__ran=4)',
        '<object data="https://example.org/a.svg" type="image/svg+xml">svg</object>',
        '- [x] box',
        '==mark== H~2~O',
      ].join('\n\n')
      const server = window.__grid.render(note, true)
      const shown = window.__grid.display(window.__grid.render(note, false))
      const dangerous = (html: string) => {
        const doc = new DOMParser().parseFromString(html, 'text/html')
        return [...doc.body.querySelectorAll('*')].some(
          (el) => el.tagName === 'SCRIPT' || [...el.attributes].some((a) => a.name.startsWith('on') || /^\s*javascript:/i.test(a.value)),
        )
      }
      const host = document.createElement('div')
      host.innerHTML = shown
      document.body.append(host)
      // A handler left on a picture would run as its load ends.
      await Promise.all(
        [...host.querySelectorAll('img')].map((img) =>
          img.complete ? undefined : new Promise((done) => ['load', 'error'].forEach((type) => img.addEventListener(type, done, { once: true }))),
        ),
      )
      return {
        server: dangerous(server),
        shown: dangerous(shown),
        // SVG reaches other readers as a picture only: an object would run its scripts.
        object: /<object|<embed/.test(server),
        kept: ['input[checked]', 'mark', 'sub'].every((s) => host.querySelector(s) !== null),
      }
    })
    expect(result).toEqual({ server: false, shown: false, object: false, kept: true })
    expect(await page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined()
    // Chromium reports the handlers of parsed, never inserted, HTML to the policy; none ran.
    expect(errors.filter((e) => !/inline event handler|Failed to load resource/.test(e))).toEqual([])
    await page.close()
  })
})
