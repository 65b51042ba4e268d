// What a bench file runs in, started before its benches and closed after them: Chromium on the
// scenario build (or on the grid page's build), or the real window, the host's test build on the
// scenario build in a fresh home.
import { join } from 'node:path'
import { afterAll, beforeAll } from 'vitest'
import { startBrowser, type Browser } from '../../web/tests/e2e/harness'
import { startGridPage, type GridPage } from '../../web/tests/e2e/gridPage'
import { inPage, makeHome, startApp, WEB, type App, type Window } from '../../web/tests/window/harness'

function forTheFile<T extends { close(): Promise<void> }>(start: () => Promise<T>): () => T {
  let started: T | undefined
  beforeAll(async () => {
    started = await start()
  })
  afterAll(async () => {
    await started?.close()
  })
  return () => {
    if (!started) throw new Error('the bench ran before its start')
    return started
  }
}

/** Chromium on the scenario build (or the one VELMAR_BENCH_DIST names, an earlier checkout's dist-e2e), for the file's benches. */
export const chromiumForFile = (): (() => Browser) => forTheFile(() => startBrowser(process.env.VELMAR_BENCH_DIST))

/** Chromium on the grid page's build, for the file's benches. */
export const gridPageForFile = (): (() => GridPage) => forTheFile(startGridPage)

async function startWindow(): Promise<App> {
  const home = await makeHome()
  let app: App | undefined
  try {
    app = await startApp(home, { assets: join(WEB, 'dist-e2e') })
    const { window } = app
    await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 60_000 })
    // Each call to the page stays short: the driver's client gives up on a request after a minute.
    await window.setTimeout({ script: 60_000 })
  } catch (e) {
    await app?.close()
    await home.remove()
    throw e
  }
  const { window, close } = app
  return {
    window,
    async close() {
      await close()
      await home.remove()
    },
  }
}

/**
 * The real window, for the file's benches (run them under xvfb-run and dbus-run-session);
 * `inWindow` runs an async function body in its page, with `args` the arguments after it.
 */
export function windowForFile() {
  const app = forTheFile(startWindow)
  return {
    window: (): Window => app().window,
    inWindow: <T>(body: string, ...args: unknown[]) => inPage<T>(app().window, body, ...args),
  }
}
