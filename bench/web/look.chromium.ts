// The look in Chromium, by hand, after both builds:
//   an accent change on the sign-in view: the setter (the accent's code theme and its stylesheet),
//   the next painted frame, and the two 1024-pixel dock icons until the fake host has them (the
//   350 ms pause before they are drawn taken off); a font size change beside it, which must
//   leave the code theme and the icons alone;
//   first paint of the sign-in view, for the release page and the scenario page;
//   the size of dist: all of it, and what the first load fetches.
// Prints one table per part; asserts nothing.
import { readdir, readFile, stat } from 'node:fs/promises'
import { join, resolve } from 'node:path'
import { gzipSync } from 'node:zlib'
import { it } from 'vitest'
import { preview, type PreviewServer } from 'vite'
import type { Page } from 'playwright-core'
import { chromiumForFile } from './start'

const WEB = resolve(import.meta.dirname, '../../web')
const ICON_PAUSE_MS = 350

const browser = chromiumForFile()

type Appearance = typeof import('../../web/src/lib/appearance')

const ms = (x: number) => x.toFixed(1)
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const kb = (bytes: number) => (bytes / 1024).toFixed(0)

async function signInView(page: Page): Promise<void> {
  await page.getByRole('heading', { name: 'Вход' }).waitFor()
  // The icons of the first accent, so that the runs below each start from quiet.
  await page.waitForFunction(() => window.__velmar!.fake!.callsOf('set_dock_icons').length > 0)
}

it('an accent change and a font size change', async () => {
  const { page } = await browser().open('/')
  await signInView(page)
  const rows = await page.evaluate(async (pause) => {
    const v = window.__velmar!
    const look = v.stores.appearance as Appearance
    const sent = () => v.fake!.callsOf('set_dock_icons').length
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    let long = 0
    new PerformanceObserver((list) => (long += list.getEntries().length)).observe({ type: 'longtask' })
    const colours = ['#7c3aed', '#a21caf', '#0369a1', '#15803d', '#b45309', '#be123c', '#475569', '#0d62d9', '#de2045', '#1b8f5a', '#f97301']
    const accent = { setter: [] as number[], painted: [] as number[], icons: [] as number[], long: 0 }
    for (const colour of colours) {
      const before = sent()
      long = 0
      const t0 = performance.now()
      look.setCustomAccent(colour)
      accent.setter.push(performance.now() - t0)
      await frame()
      accent.painted.push(performance.now() - t0)
      while (sent() === before) await new Promise((r) => setTimeout(r, 2))
      accent.icons.push(performance.now() - t0 - pause)
      accent.long += long
    }
    const size = { setter: [] as number[], painted: [] as number[], iconsSent: 0 }
    const iconsBefore = sent()
    const themeBefore = document.getElementById('syntax-themes')!.textContent
    for (let i = 0; i < colours.length; i++) {
      const t0 = performance.now()
      look.updateLook({ readSize: 15 + (i % 6) })
      size.setter.push(performance.now() - t0)
      await frame()
      size.painted.push(performance.now() - t0)
    }
    await new Promise((r) => setTimeout(r, pause * 2))
    size.iconsSent = sent() - iconsBefore
    const themeKept = document.getElementById('syntax-themes')!.textContent === themeBefore
    return { accent, size, themeKept, runs: colours.length }
  }, ICON_PAUSE_MS)
  console.table([
    {
      change: `accent (${rows.runs} colours)`,
      'setter (ms, median)': ms(median(rows.accent.setter)),
      'to painted frame (ms, median)': ms(median(rows.accent.painted)),
      'two 1024² icons sent (ms, median, pause taken off)': ms(median(rows.accent.icons)),
      'long tasks': rows.accent.long,
    },
    {
      change: `font size (${rows.runs} sizes)`,
      'setter (ms, median)': ms(median(rows.size.setter)),
      'to painted frame (ms, median)': ms(median(rows.size.painted)),
      'two 1024² icons sent (ms, median, pause taken off)': `${rows.size.iconsSent} sent, code theme ${rows.themeKept ? 'kept' : 'REBUILT'}`,
      'long tasks': '',
    },
  ])
  await page.close()
})

/** First paint, first contentful paint and the sign-in heading on screen, medians of `runs` fresh tabs. */
async function firstPaint(url: string, runs: number): Promise<Record<string, string>> {
  const samples: Array<{ fp: number; fcp: number; heading: number }> = []
  for (let i = 0; i < runs; i++) {
    const page = await browser().context.newPage()
    await page.addInitScript(() => {
      const w = window as unknown as { __heading?: number }
      const look = () => {
        if ([...document.querySelectorAll('h1, h2')].some((h) => h.textContent?.trim() === 'Вход')) w.__heading = performance.now()
        else requestAnimationFrame(look)
      }
      requestAnimationFrame(look)
    })
    await page.goto(url)
    await page.waitForFunction(() => (window as unknown as { __heading?: number }).__heading !== undefined, null, { timeout: 60_000 })
    samples.push(
      await page.evaluate(() => {
        const paint = (name: string) => performance.getEntriesByName(name)[0]?.startTime ?? NaN
        return { fp: paint('first-paint'), fcp: paint('first-contentful-paint'), heading: (window as unknown as { __heading: number }).__heading }
      }),
    )
    await page.close()
  }
  return {
    'first paint (ms)': ms(median(samples.map((s) => s.fp))),
    'first contentful paint (ms)': ms(median(samples.map((s) => s.fcp))),
    'sign-in heading shown (ms)': ms(median(samples.map((s) => s.heading))),
  }
}

it('first paint of the sign-in view', async () => {
  // The release page has no host here: its restore fails, which the start takes as no session.
  const release: PreviewServer = await preview({ root: WEB, configFile: resolve(WEB, 'vite.config.ts'), mode: 'production', logLevel: 'warn', preview: { port: 0, strictPort: false, open: false } })
  const address = release.httpServer.address()
  if (!address || typeof address === 'string') throw new Error('the preview server has no port')
  try {
    const runs = 7
    console.table([
      { page: `release (dist), median of ${runs} tabs`, ...(await firstPaint(`http://127.0.0.1:${address.port}/`, runs)) },
      { page: `scenarios (dist-e2e), median of ${runs} tabs`, ...(await firstPaint(browser().url + '/', runs)) },
    ])
  } finally {
    await new Promise<void>((done) => release.httpServer.close(() => done()))
  }
})

async function filesUnder(dir: string): Promise<string[]> {
  const out: string[] = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) out.push(...(await filesUnder(path)))
    else out.push(path)
  }
  return out
}

it('the size of dist', async () => {
  const dist = join(WEB, 'dist')
  const files = await filesUnder(dist)
  const sum = async (paths: string[]) => {
    let raw = 0
    let gz = 0
    for (const p of paths) {
      raw += (await stat(p)).size
      if (/\.(js|css|html|svg)$/.test(p)) gz += gzipSync(await readFile(p)).length
    }
    return { raw, gz }
  }
  const kind = (re: RegExp) => files.filter((f) => re.test(f))
  // What index.html names is what the first load fetches before any chunk of its own asks for more.
  const html = await readFile(join(dist, 'index.html'), 'utf8')
  const named = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+)"/g)].map((m) => join(dist, m[1]))
  const rows = []
  for (const [part, paths] of [
    ['all of dist', files],
    ['scripts', kind(/\.js$/)],
    ['stylesheets', kind(/\.css$/)],
    ['fonts (woff2, woff, ttf)', kind(/\.(woff2?|ttf)$/)],
    ['index.html and what it names', [join(dist, 'index.html'), ...named]],
  ] as const) {
    const { raw, gz } = await sum([...paths])
    rows.push({ part, files: paths.length, 'KiB': kb(raw), 'KiB gzip (text files)': kb(gz) })
  }
  console.table(rows)
})
