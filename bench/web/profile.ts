// CPU profiles of a bench's steps in Chromium, by hand: with VELMAR_BENCH_PROFILE=1 each step
// wrapped in `profiled` writes build/bench-profiles/<name>.cpuprofile (open it in Chromium's
// DevTools) and prints the functions with the most time of their own. Without it the step only runs.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import type { Page } from 'playwright-core'

const OUT = resolve(import.meta.dirname, '../../build/bench-profiles')
const TOP = 15

interface ProfileNode {
  id: number
  callFrame: { functionName: string; url: string; lineNumber: number }
}
interface Profile {
  nodes: ProfileNode[]
  samples: number[]
  timeDeltas: number[]
}

/** The functions by time of their own, in milliseconds, most first. */
function selfTimes(profile: Profile): string[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const spent = new Map<string, number>()
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id)!.callFrame
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`
    spent.set(key, (spent.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000)
  })
  return [...spent]
    .sort((a, b) => b[1] - a[1])
    .slice(0, TOP)
    .map(([key, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${key}`)
}

export async function profiled<T>(page: Page, name: string, step: () => Promise<T>): Promise<T> {
  if (!process.env.VELMAR_BENCH_PROFILE) return step()
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  try {
    return await step()
  } finally {
    const { profile } = (await cdp.send('Profiler.stop')) as unknown as { profile: Profile }
    await cdp.detach()
    mkdirSync(OUT, { recursive: true })
    writeFileSync(join(OUT, `${name}.cpuprofile`), JSON.stringify(profile))
    console.log([`${name}: self time`, ...selfTimes(profile)].join('\n'))
  }
}
