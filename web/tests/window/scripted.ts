// A start of the host's test build with a scenario script: the host injects the script into the
// page, the script reports through the test command test_report, and the program quits.
// This needs no automation from the program, so it runs where WebDriver cannot.
import { spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { HOST, PAGE_WAITS, type Home } from './harness'

/**
 * Runs `body` (the text of an async function) in the page of a fresh start on `home`, loading the
 * given build, once the page has mounted; answers what the body returned. The body has the
 * harness's page waits (PAGE_WAITS). `wrap` is a command the program is started through (its
 * path comes last).
 */
export async function runScripted<T>(home: Home, dist: string, body: string, ms = 120_000, wrap: string[] = []): Promise<T> {
  const work = await mkdtemp(join(tmpdir(), 'velmar-scenario-'))
  const script = join(work, 'scenario.js')
  const report = join(work, 'report.json')
  await writeFile(
    script,
    `(async () => {
      const bridge = window.__VELMAR__
      // As text, so the report keeps the order of the keys the page was given.
      const finish = (value) => bridge.invoke('test_report', { report_text: JSON.stringify(value), quit: true })
      ${PAGE_WAITS}
      try {
        await until(() => document.querySelector('#app')?.children.length, 'the page to mount')
        const value = await (async () => { ${body} })()
        await finish({ value })
      } catch (e) {
        await finish({ error: String(e) })
      }
    })()`,
  )
  const [command, ...args] = [...wrap, HOST]
  const child = spawn(command, args, {
    env: { ...process.env, ...home.env, VELMAR_WEB_DIST: dist, VELMAR_TEST_SCENARIO: script, VELMAR_TEST_REPORT: report },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let output = ''
  child.stdout.on('data', (c: Buffer) => (output += c.toString()))
  child.stderr.on('data', (c: Buffer) => (output += c.toString()))
  try {
    await new Promise<void>((done, fail) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL')
        fail(new Error(`the scenario did not finish within ${ms / 1000} s: ${output}`))
      }, ms)
      child.once('exit', () => {
        clearTimeout(timer)
        done()
      })
    })
    const text = await readFile(report, 'utf8').catch(() => {
      throw new Error(`the scenario wrote no report: ${output}`)
    })
    const out = JSON.parse(text) as { value?: T; error?: string }
    if (out.error !== undefined) throw new Error(`in the page: ${out.error}\n${output}`)
    return out.value as T
  } finally {
    await rm(work, { recursive: true, force: true })
  }
}
