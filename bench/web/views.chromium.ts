// The dashboard, the link map and the folder board in Chromium on the scenario build, by hand:
//   the dashboard at 50,000 notes with full 5,000-entry activity lists, from the view switch to
//   the painted tiles and history;
//   the link map at 1,000 and 5,000 notes: frame times while it moves and the time until it stops
//   asking for frames (the all-pairs step is the layout's own and is measured as it is);
//   a board of 300 cards: frame times during a drag, and ten quick moves until all are written.
// Prints one table per part; asserts nothing.
import { it } from 'vitest'
import type { Page } from 'playwright-core'
import { frames } from './frames'
import { chromiumForFile } from './start'

const browser = chromiumForFile()

type App = typeof import('../../web/src/stores/app')

/** A signed-in page over `notes` notes in 20 workspaces × 10 categories; each note links to `links` others. */
async function openWith(notes: number, links: number, activity = 0): Promise<Page> {
  const { page } = await browser().open('/')
  await page.waitForFunction(() => window.__velmar !== undefined)
  await page.evaluate(
    async ([notes, links, activity]) => {
      const v = window.__velmar!
      const app = v.stores.app as App
      const db = v.fake!.signIn('anna', 'https://notes.example.org')
      const cats: string[] = []
      for (let w = 0; w < 20; w++) {
        const ws = db.create({ name: `Воркспейс ${w}`, parent_id: null, role: 1 })
        for (let c = 0; c < 10; c++) cats.push(db.create({ name: `Категория ${w}.${c}`, parent_id: ws.id, role: 2 }).id)
      }
      const ids: string[] = []
      let seed = 7
      const random = () => ((seed = (seed * 48271) % 2147483647) / 2147483647)
      for (let i = 0; i < notes; i++) {
        const to = Array.from({ length: Math.min(links, ids.length) }, () => `#${ids[Math.floor(random() * ids.length)]}`).join(' ')
        ids.push(db.create({ name: `Заметка ${i}`, parent_id: cats[i % cats.length], role: 3, content: `текст ${i} ${to}` }).id)
      }
      const now = Date.now()
      for (let i = 0; i < activity; i++)
        db.activity.push({ id: db.activity.length + 1, ts: now - i * 60_000, kind: i % 3 ? 'edit' : 'create', node_id: ids[i % ids.length], role: 3, name: `Заметка ${i}`, count: 1, src: 'local' })
      app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
      await app.loadNodes()
    },
    [notes, links, activity] as const,
  )
  return page
}

const ms = (x: number) => x.toFixed(1)

it('the dashboard at 50,000 notes', async () => {
  const page = await openWith(50_000, 0, 6_000)
  const spent = await page.evaluate(async () => {
    const app = window.__velmar!.stores.app as App
    const runs: number[] = []
    for (let i = 0; i < 5; i++) {
      app.showMap()
      await new Promise((r) => setTimeout(r, 50))
      const t = performance.now()
      app.showDashboard()
      while (!document.querySelector('.dashboard .tile') || !document.querySelector('.dashboard .entry'))
        await new Promise((r) => requestAnimationFrame(r))
      await new Promise((r) => requestAnimationFrame(r))
      runs.push(performance.now() - t)
    }
    return runs.sort((a, b) => a - b)[2]
  })
  console.table([{ notes: 50_000, 'activity entries': 6_000, 'switch to painted (ms, median of 5)': ms(spent) }])
  await page.close()
})

it('the link map at 1,000 and 5,000 notes', async () => {
  const rows = []
  for (const notes of [1_000, 5_000]) {
    const page = await openWith(notes, 1)
    // Every frame request counted: the map stops asking once it has cooled.
    await page.evaluate(() => {
      const w = window as unknown as { __lastAsk: number }
      const ask = window.requestAnimationFrame.bind(window)
      w.__lastAsk = performance.now()
      window.requestAnimationFrame = (cb) => {
        w.__lastAsk = performance.now()
        return ask(cb)
      }
    })
    const start = Date.now()
    let cooled = 0
    const moving = await frames(page, async () => {
      await page.evaluate(() => (window.__velmar!.stores.app as App).showMap())
      await page.locator('.map canvas').waitFor()
      await page.waitForTimeout(3000)
    })
    // Idle once no frame was asked for during half a second.
    for (;;) {
      const quiet = await page.evaluate(() => performance.now() - (window as unknown as { __lastAsk: number }).__lastAsk)
      if (quiet > 500) {
        cooled = Date.now() - start - quiet
        break
      }
      if (Date.now() - start > 300_000) break
      await page.waitForTimeout(250)
    }
    rows.push({ notes, 'frame median (ms)': ms(moving.median), 'frame p95 (ms)': ms(moving.p95), 'long tasks': moving.longTasks, 'time to cool (s)': (cooled / 1000).toFixed(1) })
    await page.close()
  }
  console.table(rows)
})

it('a board of 300 cards', async () => {
  const page = await openWith(0, 0)
  await page.evaluate(async () => {
    const v = window.__velmar!
    const app = v.stores.app as App
    const cat = app.appStore.nodes.find((n) => n.role === 2)!
    for (let i = 0; i < 300; i++) v.fake!.db.create({ name: `Карточка ${i}`, parent_id: cat.id, role: 3, content: '' })
    await app.loadNodes()
    app.selectNode(cat.id)
  })
  await page.getByRole('tab', { name: 'Доска' }).click()
  await page.locator('[data-col="0"] .card').first().waitFor()
  const card = page.locator('[data-col="0"] .card').first()
  const box = (await card.boundingBox())!
  const target = (await page.locator('[data-col="2"]').boundingBox())!
  const drag = await frames(page, async () => {
    await page.mouse.move(box.x + 20, box.y + 10)
    await page.mouse.down()
    await page.mouse.move(target.x + 60, target.y + 200, { steps: 60 })
    await page.mouse.up()
  })
  const before = await page.evaluate(() => window.__velmar!.fake!.callsOf('update_node').length)
  const t = Date.now()
  for (let i = 0; i < 10; i++) {
    await page.locator('[data-col="0"] .card').nth(i).focus()
    await page.keyboard.press('Alt+ArrowRight')
  }
  await page.waitForFunction((n) => window.__velmar!.fake!.callsOf('update_node').length >= n + 10, before)
  const settled = Date.now() - t
  console.table([{ cards: 300, 'drag frame median (ms)': ms(drag.median), 'drag frame p95 (ms)': ms(drag.p95), 'long tasks': drag.longTasks, 'ten moves written (ms)': settled }])
  await page.close()
})
