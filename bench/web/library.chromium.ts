// A large library in Chromium on the scenario build, by hand, at 5,000, 20,000 and 50,000 notes
// (VELMAR_BENCH_SIZES=5000,20000 picks others) in 20 workspaces × 10 categories, tagged:
//   sign-in → first tree rows: from the session's start to the frame with the tree's rows;
//   switch note → text painted (median of 5);
//   autosave cycle: from the save's write to the frame after the list took the row (median of 5);
//   a sync that pulled one note, landing while keys are typed: the longest task;
//   tree scroll: frame intervals while the wheel scrolls the tree;
//   open settings (median of 3).
// Each row gives the longest task seen while it ran. Prints one table; asserts nothing.
import { it } from 'vitest'
import type { Page } from 'playwright-core'
import { frames } from './frames'
import { profiled, traced } from './profile'
import { chromiumForFile } from './start'

const browser = chromiumForFile()
const SIZES = (process.env.VELMAR_BENCH_SIZES ?? '5000,20000,50000').split(',').map(Number)

type App = typeof import('../../web/src/stores/app')

/** Fills the fake's database and records, in the page, the times of the calls the rows wait for. */
async function fill(page: Page, notes: number): Promise<void> {
  await page.evaluate((notes) => {
    const v = window.__velmar!
    const db = v.fake!.signIn('anna', 'https://notes.example.org')
    const tags = ['работа', 'дом', 'идеи', 'чтение', 'проект 2', 'проект 10', 'Работа']
    const cats: string[] = []
    for (let w = 0; w < 20; w++) {
      const ws = db.create({ name: `Воркспейс ${w}`, parent_id: null, role: 1 })
      for (let c = 0; c < 10; c++) cats.push(db.create({ name: `Категория ${w}.${c}`, parent_id: ws.id, role: 2 }).id)
    }
    for (let i = 0; i < notes; i++)
      db.create({ name: `Заметка ${i}`, parent_id: cats[i % cats.length], role: 3, content: `# Заметка ${i}\n\nтекст заметки номер ${i}, немного слов`, tags: `${tags[i % 7]},${tags[(i * 3) % 7]}` })
    db.markSynced()
    const w = window as unknown as { __at: Record<string, number>; __tasks: { start: number; duration: number }[] }
    w.__at = {}
    w.__tasks = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__tasks.push({ start: e.startTime, duration: e.duration })
    }).observe({ type: 'longtask' })
    const fake = v.fake!
    const invoke = fake.invoke.bind(fake)
    fake.invoke = async (name, args, options) => {
      w.__at[`${name}:asked`] = performance.now()
      const answer = await invoke(name, args, options)
      w.__at[`${name}:answered`] = performance.now()
      return answer
    }
  }, notes)
}


/** The longest task that began at or after `since`, in the page. */
const longestSince = (page: Page, since: number) =>
  page.evaluate((since) => {
    const w = window as unknown as { __tasks: { start: number; duration: number }[] }
    return Math.max(0, ...w.__tasks.filter((t) => t.start >= since - 1).map((t) => t.duration))
  }, since)

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x: number) => x.toFixed(0)

async function measure(notes: number) {
  const { page } = await browser().open('/')
  await page.waitForFunction(() => window.__velmar !== undefined)
  await fill(page, notes)
  const row: Record<string, string | number> = { notes }

  // Sign-in → first rows.
  const { start, shown } = await profiled(page, `sign-in-${notes}`, async () => {
    const start = await page.evaluate(async () => {
      const app = window.__velmar!.stores.app as App
      const t = performance.now()
      app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
      await app.loadNodes()
      return t
    })
    await page.locator('.tree [data-node-id]').first().waitFor({ timeout: 600_000 })
    const shown = await page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      return performance.now()
    })
    return { start, shown }
  })
  row['sign-in → rows (ms)'] = ms(shown - start)
  row['  longest task'] = ms(await longestSince(page, start))
  await page.waitForTimeout(500)

  // Switch note → text painted.
  const switches = await profiled(page, `switch-${notes}`, () => page.evaluate(async (notes) => {
    const app = window.__velmar!.stores.app as App
    const ids = app.appStore.nodes.filter((n) => n.role === 3).map((n) => n.id)
    const spent: number[] = []
    const since = performance.now()
    for (let i = 0; i < 6; i++) {
      const id = ids[Math.floor(((i + 1) * notes) / 7)]
      const name = app.nodeById(id)!.name
      const t = performance.now()
      app.selectNode(id)
      while (!document.querySelector('.cm-content')?.textContent?.includes(`текст заметки номер ${name.split(' ')[1]},`))
        await new Promise((r) => requestAnimationFrame(r))
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      spent.push(performance.now() - t)
    }
    return { spent, since }
  }, notes))
  row['switch → painted (ms)'] = ms(median(switches.spent))
  row['  longest task '] = ms(await longestSince(page, switches.since))

  // Autosave: the write, the list taking the row, the frame after.
  const saves: number[] = []
  const saveSince = await page.evaluate(() => performance.now())
  for (let i = 0; i < 5; i++) {
    await page.locator('.cm-content').click()
    await page.keyboard.press('End')
    await page.keyboard.type('ю')
    const before = await page.evaluate(() => (window as unknown as { __at: Record<string, number> }).__at['update_node:asked'] ?? 0)
    await page.waitForFunction((before) => {
      const at = (window as unknown as { __at: Record<string, number> }).__at
      return (at['update_node:asked'] ?? 0) > before && (at['pending_changes:answered'] ?? 0) > at['update_node:asked']
    }, before)
    saves.push(
      await page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        return performance.now() - (window as unknown as { __at: Record<string, number> }).__at['update_node:asked']
      }),
    )
  }
  row['autosave cycle (ms)'] = ms(median(saves))
  row['  longest task  '] = ms(await longestSince(page, saveSince))

  // A sync that pulled one note, while keys are typed.
  await page.locator('.cm-content').click()
  const syncSince = await page.evaluate(() => {
    const v = window.__velmar!
    const app = v.stores.app as App
    const db = v.fake!.db
    const other = app.appStore.nodes.find((n) => n.role === 3 && n.id !== app.appStore.selectedId)!
    db.update(other.id, { name: `${other.name} с сервера` })
    db.markSynced()
    v.fake!.nextSync = { pushed_created: 0, pushed_updated: 0, pushed_deleted: 0, pulled_new: 0, pulled_updated: 1, pulled_deleted: 0, conflicts: [], warnings: [], errors: [], replaced: [] }
    const t = performance.now()
    ;(window as unknown as { __synced: Promise<void> }).__synced = app.runSync()
    return t
  })
  await page.keyboard.type('синхронизация', { delay: 20 })
  await page.evaluate(async () => {
    await (window as unknown as { __synced: Promise<void> }).__synced
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  })
  row['sync while typing: longest task (ms)'] = ms(await longestSince(page, syncSince))

  // Tree scroll.
  const box = (await page.locator('.tree').boundingBox())!
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  const scrolled = await page.evaluate(() => performance.now())
  const scroll = await frames(page, async () => {
    for (let i = 0; i < 60; i++) await page.mouse.wheel(0, 400)
  })
  row['tree scroll p95 (ms)'] = ms(scroll.p95)
  row['  longest task   '] = ms(await longestSince(page, scrolled))

  // Open settings.
  const opened = await traced(page, `settings-${notes}`, () => profiled(page, `settings-${notes}`, () => page.evaluate(async () => {
    const app = window.__velmar!.stores.app as App
    const spent: number[] = []
    const since = performance.now()
    for (let i = 0; i < 4; i++) {
      const t = performance.now()
      app.openSettings()
      while (!document.querySelector('.sample .prose h1')) await new Promise((r) => requestAnimationFrame(r))
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      spent.push(performance.now() - t)
      app.appStore.settingsOpen = false
      await new Promise((r) => setTimeout(r, 100))
    }
    return { spent, since }
  })))
  // The first opening makes the dialog; the later ones only show it again.
  row['open settings first (ms)'] = ms(opened.spent[0])
  row['open settings (ms)'] = ms(median(opened.spent.slice(1)))
  row['  longest task    '] = ms(await longestSince(page, opened.since))
  await page.close()
  return row
}

it('measures', async () => {
  const rows = []
  for (const notes of SIZES) rows.push(await measure(notes))
  console.table(rows)
})
