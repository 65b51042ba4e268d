// A large library in the real window (WebKit, the host's test build, a local storage), by hand, at
// 5,000, 20,000 and 50,000 notes (VELMAR_BENCH_SIZES picks others): the notes are written as a
// folder of Markdown files (20 folders × 10 subfolders) and imported through the program, which
// then starts afresh on the same home. Measured:
//   start → lock screen, then → the list loaded behind the lock: from the page's start;
//   PIN → first tree rows: from the PIN's last key to the frame with the tree's rows;
//   tree scroll: frame intervals while the tree scrolls 400 px a frame;
//   the first note opened (the note pane mounted), then switch note → text painted (median of 5);
//   the tree's rows worked out afresh (every folder sorted again), timed alone;
//   typing (one key at a time, then the autosave), switching and searching: the longest block of
//   the page's thread, as the longest gap of a chain of zero-delay timers (WebKit has no long tasks).
// Prints one table; asserts nothing.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs library.window
// With VELMAR_BENCH_DIST naming another scenario build (an earlier checkout's dist-e2e), that
// build is measured instead: run both, one after the other, to compare.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { it } from 'vitest'
import { inPage, makeHome, startApp, typeKeys, WEB, type App, type Home } from '../../web/tests/window/harness'

const SIZES = (process.env.VELMAR_BENCH_SIZES ?? '5000,20000,50000').split(',').map(Number)
const DIST = process.env.VELMAR_BENCH_DIST ?? join(WEB, 'dist-e2e')
const ms = (x: number) => x.toFixed(0)

async function writeLibrary(dir: string, notes: number): Promise<void> {
  const folders: string[] = []
  for (let w = 0; w < 20; w++)
    for (let c = 0; c < 10; c++) {
      const folder = join(dir, `Воркспейс ${w}`, `Категория ${w}.${c}`)
      await mkdir(folder, { recursive: true })
      folders.push(folder)
    }
  for (let from = 0; from < notes; from += 500) {
    const batch = []
    for (let i = from; i < Math.min(notes, from + 500); i++)
      batch.push(writeFile(join(folders[i % folders.length], `Заметка ${i}.md`), `# Заметка ${i}\n\nтекст заметки номер ${i}, немного слов\n`))
    await Promise.all(batch)
  }
}

async function open(home: Home): Promise<App> {
  const app = await startApp(home, { assets: DIST })
  const { window } = app
  await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 60_000 })
  // Each call to the page stays short: the driver's client gives up on a request after a minute.
  await window.setTimeout({ script: 60_000 })
  await window.setWindowSize(1280, 800)
  return app
}

/** Starts the chain of timers whose longest gap is the longest block since `probeStart`. */
const PROBE = `
  const probe = window.__probe = { max: 0, last: performance.now(), on: true }
  const tick = () => {
    const t = performance.now()
    probe.max = Math.max(probe.max, t - probe.last)
    probe.last = t
    if (probe.on) setTimeout(tick, 0)
  }
  setTimeout(tick, 0)`
const PROBE_STOP = `window.__probe.on = false; return window.__probe.max`

async function measure(notes: number): Promise<Record<string, string | number>> {
  const home = await makeHome()
  const dir = await mkdtemp(join(tmpdir(), 'velmar-library-'))
  const row: Record<string, string | number> = { notes }
  let app: App | undefined
  try {
    await writeLibrary(dir, notes)
    app = await open(home)
    await inPage(app.window, `await enterLocal('Bench')`)
    const started = Date.now()
    await inPage(
      app.window,
      `window.__imported = window.__velmar.api.importArchive(args[0], { parent: null, skip_existing: false, preserve_timestamps: true, extract_front_matter: false })
        .then((r) => ({ r }), (e) => ({ e: String(e) }))`,
      dir,
    )
    let report: { r?: { notes: number }; e?: string } | null = null
    while (!report) report = await inPage(app.window, `return await Promise.race([window.__imported, new Promise((r) => setTimeout(() => r(null), 30000))])`)
    if (report.e !== undefined) throw new Error(`the import failed: ${report.e}`)
    row['import (s)'] = ((Date.now() - started) / 1000).toFixed(1)
    await app.close()
    app = undefined

    // A fresh start on the same home: the page restores the session behind its lock screen; the
    // PIN typed, the tree.
    app = await open(home)
    const { window } = app
    row['start → lock screen (ms)'] = ms(
      await inPage<number>(
        window,
        `await until(() => document.querySelector('[aria-label="Приложение заблокировано"]'), 'the lock screen', 55000)
        window.__lastKey = 0
        addEventListener('keydown', () => (window.__lastKey = performance.now()), true)
        return performance.now()`,
      ),
    )
    // The PIN is typed once the list has loaded behind the lock, as by a user who takes a few
    // seconds over it, so that the next row times the unlock alone.
    row['start → list behind the lock (ms)'] = ms(
      await inPage<number>(
        window,
        `await until(() => window.__velmar.stores.app.appStore.nodes.length, 'the list', 55000)
        return performance.now()`,
      ),
    )
    await typeKeys(window, '123456')
    row['PIN → tree rows (ms)'] = ms(
      await inPage<number>(
        window,
        `const frame = () => new Promise((r) => requestAnimationFrame(r))
        for (const end = Date.now() + 55000; !document.querySelector('.tree [data-node-id]'); await frame())
          if (Date.now() > end) throw new Error('no tree rows: ' + document.body.innerText.slice(0, 300))
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        return performance.now() - window.__lastKey`,
      ),
    )
    // The start's own requests (dashboard, counts) settle first.
    await new Promise((r) => setTimeout(r, 3000))

    const scroll = await inPage<{ p95: number; max: number }>(
      window,
      `let el = document.querySelector('.tree [data-node-id]')
      while (el && el.scrollHeight <= el.clientHeight + 1) el = el.parentElement
      const frame = () => new Promise((r) => requestAnimationFrame(r))
      const spans = []
      let last = await frame()
      for (let i = 0; i < 60; i++) {
        el.scrollTop += 400
        const t = await frame()
        spans.push(t - last)
        last = t
      }
      spans.sort((a, b) => a - b)
      return { p95: spans[Math.floor(spans.length * 0.95)], max: spans[spans.length - 1] }`,
    )
    row['tree scroll p95 (ms)'] = ms(scroll.p95)

    // The first note opened mounts the note pane; the later switches only change its note.
    const switches = await inPage<{ spent: number[]; first: number; firstBlock: number; block: number }>(
      window,
      `${PROBE}
      const app = window.__velmar.stores.app
      const ids = app.appStore.nodes.filter((n) => n.role === 3).map((n) => n.id)
      const spent = []
      let first = 0
      let firstBlock = 0
      for (let i = 0; i < 6; i++) {
        const id = ids[Math.floor(((i + 1) * ids.length) / 7)]
        const number = app.nodeById(id).name.split(' ')[1]
        if (i === 1) [firstBlock, window.__probe.max] = [window.__probe.max, 0]
        const t = performance.now()
        app.selectNode(id)
        await until(() => document.querySelector('.cm-content')?.textContent?.includes('текст заметки номер ' + number + ','), 'the note', 20000)
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        if (i > 0) spent.push(performance.now() - t)
        else first = performance.now() - t
      }
      spent.sort((a, b) => a - b)
      return { spent, first, firstBlock, block: (() => { ${PROBE_STOP} })() }`,
    )
    row['first note → painted (ms)'] = ms(switches.first)
    row['  its longest block'] = ms(switches.firstBlock)
    row['switch → painted (ms)'] = ms(switches.spent[Math.floor(switches.spent.length / 2)])
    row['  longest block'] = ms(switches.block)

    // Typing at the end of the note, then its autosave: the block covers both.
    await inPage(
      window,
      `${PROBE}
      const api = window.__velmar.api
      const update = api.updateNode
      window.__saves = []
      api.updateNode = async (...a) => {
        const t = performance.now()
        const answer = await update(...a)
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        window.__saves.push(performance.now() - t)
        return answer
      }`,
    )
    await (await window.$('.cm-content')).click()
    await window.keys('End')
    await typeKeys(window, ' печатаем')
    const typed = await inPage<{ block: number; save: number }>(
      window,
      `await until(() => window.__saves.length, 'the autosave', 20000)
      return { save: window.__saves[0], block: (() => { ${PROBE_STOP} })() }`,
    )
    row['autosave → painted (ms)'] = ms(typed.save)
    row['typing + autosave: longest block (ms)'] = ms(typed.block)

    // The search field, one key at a time, until the answer is shown.
    await inPage(window, PROBE)
    const search = await window.$('input[type=search], .search input')
    await search.click()
    await typeKeys(window, 'номер 4')
    row['search: longest block (ms)'] = ms(
      await inPage<number>(
        window,
        `await until(() => document.querySelectorAll('[data-result-id]').length, 'the hits', 30000)
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        ${PROBE_STOP}`,
      ),
    )

    // The tree's rows worked out afresh, every folder sorted again, by the page's thread alone:
    // a figure the machine's load moves less than the others.
    row['tree rows afresh (ms, median of 4)'] = ms(
      await inPage<number>(
        window,
        `const { app, uiSettings } = window.__velmar.stores
        const spent = []
        for (const sort of ['name', 'manual', 'name', 'manual']) {
          uiSettings.sort = sort
          const t = performance.now()
          void app.visibleRows.value.length
          spent.push(performance.now() - t)
        }
        spent.sort((a, b) => a - b)
        return (spent[1] + spent[2]) / 2`,
      ),
    )
    return row
  } finally {
    await app?.close()
    await home.remove()
    await rm(dir, { recursive: true, force: true })
  }
}

it('measures', async () => {
  const load = (await import('node:os')).loadavg()
  const rows = []
  for (const notes of SIZES) rows.push(await measure(notes))
  console.log(`load average at the start: ${load.map((x) => x.toFixed(1)).join(' ')}`)
  console.table(rows)
}, 3_600_000)
