// From navigation to the first contentful paint of the scenario build in Chromium, with the entry
// script's size: five fresh loads each (the first from a cold cache). With VELMAR_BENCH_BASE
// naming another scenario build (dist-e2e of an earlier checkout) both are measured in one run.
// By hand, from web/ after the e2e build: npx vitest run --config ../bench/web/vitest.config.mjs firstPaint
import { it } from 'vitest'
import { startBrowser } from '../../web/tests/e2e/harness'

const builds: Array<[string, string | undefined]> = [['this build', undefined]]
if (process.env.VELMAR_BENCH_BASE) builds.unshift(['base build', process.env.VELMAR_BENCH_BASE])

it('measures', async () => {
  const rows = []
  for (const [build, dir] of builds) {
    const browser = await startBrowser(dir)
    try {
      const paints: number[] = []
      let entry = 0
      for (let i = 0; i < 5; i++) {
        const { page } = await browser.open('/')
        await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0)
        paints.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime))
        entry = await page.evaluate(() =>
          performance
            .getEntriesByType('resource')
            .filter((r) => /\/assets\/index-[^/]*\.js$/.test(r.name))
            .reduce((sum, r) => Math.max(sum, (r as PerformanceResourceTiming).decodedBodySize), 0),
        )
        await page.close()
      }
      const sorted = [...paints].sort((a, b) => a - b)
      rows.push({ build, 'entry script kB': Math.round(entry / 1024), 'cold FCP ms': paints[0].toFixed(0), 'median FCP ms': sorted[2].toFixed(0), 'max FCP ms': sorted[4].toFixed(0) })
    } finally {
      await browser.close()
    }
  }
  console.table(rows)
}, 600_000)
