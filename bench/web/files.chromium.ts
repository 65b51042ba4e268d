// The files view and the file preview in Chromium on the scenario build, by hand:
//   1,000 and 10,000 files: the first paint of the table and of the tiles, a chip change, a sort
//   change and a search keystroke, with the ratio of the two sizes;
//   tiles scrolled through 1,000 files with made thumbnails: peak and final JS heap;
//   a 500-page PDF: the first page painted, a hit opening at page 40, a zoom there repainted, and
//   the text extraction of the index driver per page.
// Prints one table per part; asserts nothing.
import { it } from 'vitest'
import type { Page } from 'playwright-core'
import { tinyPdf } from '../../web/tests/support/pdf'
import { chromiumForFile } from './start'

const browser = chromiumForFile()

type App = typeof import('../../web/src/stores/app')

/** A signed-in page with `count` files of mixed kinds under 50 notes; `text` files carry a line each. */
async function openWith(count: number, text = false): Promise<Page> {
  const { page } = await browser().open('/')
  // The pages share one profile: the view, sort and chip the last page left must not carry over.
  await page.evaluate(() => localStorage.clear())
  await page.reload()
  await page.waitForFunction(() => window.__velmar !== undefined)
  await page.evaluate(
    async ([count, text]) => {
      const v = window.__velmar!
      const db = v.fake!.signIn('anna', 'https://notes.example.org')
      const ws = db.create({ name: 'Работа', parent_id: null, role: 1 })
      const notes = Array.from({ length: 50 }, (_, i) => db.create({ name: `Заметка ${i}`, parent_id: ws.id, role: 3, content: '' }).id)
      const kinds = [
        ['IMG_%.JPG', 'image/jpeg'],
        ['Отчёт %.pdf', 'application/pdf'],
        ['таблица %.csv', 'text/csv'],
        ['архив %.zip', 'application/zip'],
        ['заметки %.txt', 'text/plain'],
        ['Запись %.mp3', 'audio/mpeg'],
      ]
      const start = Date.UTC(2026, 0, 1)
      for (let i = 0; i < count; i++) {
        const [name, mime] = text ? ['строки %.txt', 'text/plain'] : kinds[i % kinds.length]
        const body = text ? new TextEncoder().encode(`файл ${i}\n`.repeat(20)) : new Uint8Array(0)
        const { node } = db.addFile(body, name.replace('%', String(i)), mime, i % 3 ? notes[i % notes.length] : null)
        node.size = text ? body.length : 1_000 + ((i * 7919) % 5_000_000)
        node.created_timestamp = start + i * 3_600_000
        node.base_ts = 1
      }
      const app = v.stores.app as App
      app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
      await app.loadNodes()
    },
    [count, text] as const,
  )
  await page.getByRole('button', { name: /^Файлы/ }).waitFor()
  return page
}

type Step = 'table' | 'sort' | 'chip' | 'all' | 'tiles' | 'keystroke' | 'open' | 'hit' | 'zoom'

/** Milliseconds from a step's action to the first frame after its result shows (`arg`: a file id or a count). */
function timed(page: Page, step: Step, arg: string | number = ''): Promise<number> {
  return page.evaluate(
    async ([step, arg]) => {
      const all = (s: string) => [...document.querySelectorAll<HTMLElement>(s)]
      const by = (s: string, text: RegExp) => all(s).find((b) => text.test(b.textContent!.trim()))!
      const rows = () => all('.files-table tbody tr[data-id]')
      // The table draws only the rows in view; it tells how many it has.
      const count = () => Number(document.querySelector('.files-table')?.getAttribute('aria-rowcount') ?? 1) - 1
      const canvas = (n: number) => document.querySelector(`.page[data-page="${n}"] canvas`)
      const first = rows()[0]?.dataset.id
      const old = canvas(40)
      const steps: Record<Step, [() => void, () => unknown]> = {
        table: [() => by('button', /^Файлы/).click(), () => rows().length > 0],
        sort: [() => by('button', /^Размер$/).click(), () => rows()[0]?.dataset.id !== first],
        chip: [() => by('[role=radio]', /^Картинки$/).click(), () => count() < Number(arg)],
        all: [() => by('[role=radio]', /^Все$/).click(), () => count() === Number(arg)],
        tiles: [() => by('[role=radio]', /^Плитки$/).click(), () => all('.tiles-view .tile').length > 0],
        keystroke: [
          () => {
            const field = document.querySelector<HTMLInputElement>('[aria-label="Поиск по имени и содержимому"]')!
            field.value = 'Отчёт 7'
            field.dispatchEvent(new Event('input'))
          },
          () => all('.search-list .row').length > 0,
        ],
        open: [() => document.querySelector<HTMLElement>(`.files-table tr[data-id="${arg}"] .name`)!.click(), () => canvas(1)],
        hit: [() => document.querySelector<HTMLElement>('.search-list .row')!.click(), () => canvas(40)],
        zoom: [() => document.querySelector<HTMLElement>('[aria-label="Увеличить"]')!.click(), () => canvas(40) && canvas(40) !== old],
      }
      const [act, ready] = steps[step]
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      const t = performance.now()
      act()
      while (!ready()) await frame()
      await frame()
      return performance.now() - t
    },
    [step, arg] as const,
  )
}

const ms = (x: number) => x.toFixed(1)

it('the files view at 1,000 and 10,000 files', async () => {
  const rows: Record<string, number>[] = []
  for (const count of [1_000, 10_000]) {
    const page = await openWith(count)
    const row = { files: count } as Record<string, number>
    // Each step as it is measured, so a slow one shows where it stands.
    const measure = async (name: string, step: Step) => {
      row[name] = await timed(page, step, count)
      console.log(`${count} files: ${name} ${ms(row[name])} ms`)
    }
    await measure('table', 'table')
    await measure('sort', 'sort')
    await measure('chip', 'chip')
    await timed(page, 'all', count)
    await measure('tiles', 'tiles')
    await measure('keystroke', 'keystroke')
    rows.push(row)
    await page.close()
  }
  const [small, large] = rows
  const cells = (r: Record<string, number>) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k === 'files' ? k : `${k} (ms)`, k === 'files' ? v : ms(v)]))
  console.table([
    ...rows.map(cells),
    { files: 'ratio', ...Object.fromEntries(Object.keys(small).filter((k) => k !== 'files').map((k) => [`${k} (ms)`, (large[k] / small[k]).toFixed(1) + '×'])) },
  ])
})

it('tiles scrolled through 1,000 files with thumbnails', async () => {
  const page = await openWith(1_000, true)
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const heap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics')
    return metrics.find((m) => m.name === 'JSHeapUsedSize')!.value / 2 ** 20
  }
  await page.getByRole('button', { name: /^Файлы/ }).click()
  await page.getByRole('radio', { name: 'Плитки' }).click()
  await page.locator('.tiles-view .tile').first().waitFor()
  const before = await heap()
  let peak = before
  const t = Date.now()
  for (;;) {
    const end = await page.evaluate(() => {
      let box: HTMLElement | null = document.querySelector('.tiles-view')
      while (box && !/auto|scroll/.test(getComputedStyle(box).overflowY)) box = box.parentElement
      box!.scrollTop += box!.clientHeight
      return box!.scrollTop + box!.clientHeight >= box!.scrollHeight - 1
    })
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => r(true))))
    peak = Math.max(peak, await heap())
    if (end) break
  }
  await page.waitForFunction(() => window.__velmar!.fake!.callsOf('thumb_put').length > 0)
  const made = await page.evaluate(() => window.__velmar!.fake!.callsOf('thumb_put').length)
  const scrolled = Date.now() - t
  console.table([
    { files: 1_000, 'heap before (MB)': ms(before), 'peak while scrolling (MB)': ms(peak), 'after (MB)': ms(await heap()), 'thumbnails made': made, 'scroll through (ms)': scrolled },
  ])
  await page.close()
})

it('a 500-page PDF', async () => {
  const page = await openWith(0)
  const pdf = tinyPdf(Array.from({ length: 500 }, (_, i) => (i === 39 ? 'Revenue for the quarter' : `Page ${i + 1} of the long report`)))
  const id = await page.evaluate(async (bytes) => {
    const v = window.__velmar!
    const fake = v.fake!
    const { node } = fake.db.addFile(Uint8Array.from(bytes), 'Длинный отчёт.pdf', 'application/pdf', null)
    node.base_ts = 1
    let asked = false
    fake.handle('index_step', () => {
      const pdf: [string, string] | null = asked ? null : [node.id, '1:1:1']
      const done = asked ? 1 : 0
      asked = true
      return { total: 1, done, empty: 0, waiting: 0, pdf }
    })
    fake.handle('search_file_text', ({ query }) => (query === 'revenue' ? [{ id: node.id, loc: 40, kind: 'page', snippet: '\u0001Revenue\u0002 for the quarter' }] : []))
    await (v.stores.app as App).loadNodes()
    ;(window as unknown as { __t: number }).__t = performance.now()
    return node.id
  }, [...pdf])
  // The index driver starts with the view: its text extraction runs first.
  await page.getByRole('button', { name: /^Файлы/ }).click()
  await page.waitForFunction(() => window.__velmar!.fake!.callsOf('index_put').length > 0, undefined, { timeout: 300_000 })
  const extraction = await page.evaluate(() => performance.now() - (window as unknown as { __t: number }).__t)

  await page.locator(`.files-table tr[data-id="${id}"] .name`).waitFor()
  // From the click: the 240 ms a click waits for a second one are in it.
  const first = await timed(page, 'open', id)
  await page.keyboard.press('Escape')
  await page.getByLabel('Поиск по имени и содержимому').fill('revenue')
  await page.locator('.search-list .row').first().waitFor()
  const atHit = await timed(page, 'hit')
  const zoom = await timed(page, 'zoom')
  console.table([
    { pages: 500, 'first page (ms)': ms(first), 'hit at page 40 (ms)': ms(atHit), 'zoom at page 40 (ms)': ms(zoom), 'text extraction (ms per page)': ms(extraction / 500) },
  ])
  await page.close()
})
