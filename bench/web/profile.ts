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

interface StackFrame {
  functionName: string
  url: string
  lineNumber: number
}

interface TraceEvent {
  name: string
  ph: string
  dur?: number
  tid: number
  pid: number
  args?: {
    name?: string
    data?: { stackTrace?: StackFrame[] }
    beginData?: { stackTrace?: StackFrame[] }
  }
}

/**
 * With VELMAR_BENCH_TRACE=1, records the step's timeline and prints the renderer's main-thread
 * work by kind (style, layout, script, paint), with the scripts that forced style or layout:
 * the parts a CPU profile shows only as "(program)".
 */
export async function traced<T>(page: Page, name: string, step: () => Promise<T>): Promise<T> {
  if (!process.env.VELMAR_BENCH_TRACE) return step()
  const cdp = await page.context().newCDPSession(page)
  const events: TraceEvent[] = []
  cdp.on('Tracing.dataCollected', (e: { value: TraceEvent[] }) => events.push(...e.value))
  const complete = new Promise<void>((done) => cdp.once('Tracing.tracingComplete', () => done()))
  await cdp.send('Tracing.start', {
    traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline.stack', 'blink.user_timing'] },
  } as never)
  try {
    return await step()
  } finally {
    await cdp.send('Tracing.end')
    await complete
    await cdp.detach()
    mkdirSync(OUT, { recursive: true })
    writeFileSync(join(OUT, `${name}.trace.json`), JSON.stringify({ traceEvents: events }))
    // The page's renderer is the one whose main thread ran its scripts.
    const calls = new Map<string, number>()
    for (const e of events) if (e.name === 'FunctionCall') calls.set(`${e.pid}:${e.tid}`, (calls.get(`${e.pid}:${e.tid}`) ?? 0) + 1)
    const mainKey = [...calls].sort((a, b) => b[1] - a[1])[0]?.[0]
    const spent = new Map<string, number>()
    const forced = new Map<string, number>()
    for (const e of events) {
      if (`${e.pid}:${e.tid}` !== mainKey || e.ph !== 'X' || !e.dur) continue
      spent.set(e.name, (spent.get(e.name) ?? 0) + e.dur / 1000)
      const stack = e.args?.beginData?.stackTrace ?? e.args?.data?.stackTrace
      if ((e.name === 'Layout' || e.name === 'UpdateLayoutTree') && stack?.length) {
        const key = `${e.name} from ${stack.slice(0, 3).map((f) => `${f.functionName || '?'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`).join(' < ')}`
        forced.set(key, (forced.get(key) ?? 0) + e.dur / 1000)
      }
    }
    const top = (m: Map<string, number>) =>
      [...m].sort((a, b) => b[1] - a[1]).slice(0, TOP).map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`)
    console.log([`${name}: main thread by event`, ...top(spent), 'forced by script:', ...top(forced)].join('\n'))
  }
}
