// The sidebar's tree at 10,000 nodes in Chromium: the time from signing in to the first rows on
// screen (with the main thread's time in long tasks), the time to show the last row after a jump
// to the end, and the frame times while a row is dragged over the tree. Prints one table; asserts
// nothing.
// By hand, from web/ after both builds: npx vitest run --config ../bench/web/vitest.config.mjs tree
import { it } from 'vitest'
import { chromiumForFile } from './start'

const browser = chromiumForFile()

it('measures', async () => {
  const { page } = await browser().open()
  await page.getByRole('heading', { name: 'Вход' }).waitFor()
  await page.evaluate(() => {
    const fake = window.__velmar!.fake!
    const db = fake.signIn('anna', 'https://notes.example.org')
    fake.session = null
    const mk = (name: string, role: number, parent: string | null) =>
      db.create({ name, role, parent_id: parent, description: null, tags: null, content: null, content_compiled: null, metadata: null } as never).id
    // 10 workspaces × 20 categories × 49 notes, plus the folders: 10,010 nodes.
    for (let w = 0; w < 10; w++) {
      const ws = mk(`Воркспейс ${w}`, 1, null)
      for (let c = 0; c < 20; c++) {
        const cat = mk(`Категория ${w}.${c}`, 2, ws)
        for (let n = 0; n < 49; n++) mk(`Заметка ${w}.${c}.${n}`, 3, cat)
      }
    }
  })
  await page.getByLabel('Адрес сервера').fill('https://notes.example.org')
  await page.getByLabel('Логин').fill('anna')
  await page.getByLabel('Пароль').fill('secret')
  await page.evaluate(() => {
    const w = window as unknown as { longTasks: number }
    w.longTasks = 0
    new PerformanceObserver((list) => list.getEntries().forEach((e) => (w.longTasks += e.duration))).observe({ type: 'longtask' })
  })
  const started = Date.now()
  await page.getByRole('button', { name: 'Войти' }).click({ timeout: 120_000 })
  await page.locator('[role=treeitem]', { hasText: 'Заметка 0.0.0' }).waitFor({ timeout: 120_000 })
  const firstRender = Date.now() - started
  const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number }).longTasks)
  const rows = await page.locator('[role=treeitem]').count()

  const jumped = Date.now()
  await page.locator('.scroll').evaluate((box) => (box.scrollTop = box.scrollHeight))
  await page.locator('[role=treeitem]', { hasText: 'Заметка 9.19.48' }).waitFor({ state: 'visible', timeout: 120_000 })
  const toEnd = Date.now() - jumped
  await page.locator('.scroll').evaluate((box) => (box.scrollTop = 0))
  await page.locator('[role=treeitem]', { hasText: 'Заметка 0.0.0' }).waitFor({ state: 'visible' })

  const from = (await page.locator('[role=treeitem]', { hasText: 'Заметка 0.0.0' }).boundingBox())!
  await page.evaluate(() => {
    const w = window as unknown as { frames: number[]; last: number; on: boolean }
    w.frames = []
    w.on = true
    w.last = performance.now()
    const tick = (t: number) => {
      w.frames.push(t - w.last)
      w.last = t
      if (w.on) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  await page.mouse.move(from.x + 20, from.y + 10)
  await page.mouse.down()
  for (let i = 1; i <= 60; i++) await page.mouse.move(from.x + 20, from.y + 10 + i * 9)
  await page.keyboard.press('Escape')
  await page.mouse.up()
  const frames = await page.evaluate(() => {
    const w = window as unknown as { frames: number[]; on: boolean }
    w.on = false
    return w.frames.slice(1).sort((a, b) => a - b)
  })
  const pick = (q: number) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))]?.toFixed(1)
  console.table([{ 'rows drawn': rows, 'first render ms': firstRender, 'long tasks ms': Math.round(longTasks), 'to the end ms': toEnd, 'drag frames': frames.length, 'median ms': pick(0.5), 'p95 ms': pick(0.95), 'max ms': frames.at(-1)?.toFixed(1) }])
  await page.close()
}, 600_000)
