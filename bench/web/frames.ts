// Frame intervals in a page while something runs, for the benches that scroll, drag or animate.
import type { Page } from 'playwright-core'

/** Frame intervals while `during` runs, and the long tasks seen meanwhile. */
export async function frames(page: Page, during: () => Promise<void>): Promise<{ median: number; p95: number; longTasks: number }> {
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __long: number; __stop: boolean }
    w.__frames = []
    w.__long = 0
    w.__stop = false
    new PerformanceObserver((list) => (w.__long += list.getEntries().length)).observe({ type: 'longtask' })
    let last = performance.now()
    const tick = (t: number) => {
      w.__frames.push(t - last)
      last = t
      if (!w.__stop) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  await during()
  return page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __long: number; __stop: boolean }
    w.__stop = true
    const xs = w.__frames.slice(1).sort((a, b) => a - b)
    return { median: xs[Math.floor(xs.length / 2)] ?? 0, p95: xs[Math.floor(xs.length * 0.95)] ?? 0, longTasks: w.__long }
  })
}
