// Browser scenarios: the scenario build under `vite preview` (sending the page's policy as a
// header, as the desktop host does) in Debian's Chromium through playwright-core.
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { preview, type PreviewServer } from 'vite'

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const SCREENSHOTS = resolve(WEB, '../build/screenshots/web')
export const CHROMIUM = process.env.VELMAR_CHROMIUM ?? '/usr/bin/chromium'

const FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']

export interface Browser {
  url: string
  context: BrowserContext
  /** A new tab on the page, with its console errors and policy violations collected. */
  open(path?: string): Promise<OpenPage>
  close(): Promise<void>
}

export interface OpenPage {
  page: Page
  /** Console errors and uncaught exceptions. */
  errors: string[]
}

/** `outDir` serves another scenario build (a benchmark's earlier version beside this one). */
export async function startBrowser(outDir?: string): Promise<Browser> {
  const server: PreviewServer = await preview({
    root: WEB,
    configFile: resolve(WEB, 'vite.config.ts'),
    mode: 'e2e',
    logLevel: 'warn',
    ...(outDir ? { build: { outDir } } : {}),
    preview: { port: 0, strictPort: false, open: false },
  })
  const address = server.httpServer.address()
  if (!address || typeof address === 'string') throw new Error('the preview server has no port')
  const url = `http://127.0.0.1:${address.port}`
  const profile = await mkdtemp(join(tmpdir(), 'velmar-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1280, height: 800 },
    locale: 'ru-RU',
    timezoneId: 'Europe/Moscow',
  })
  return {
    url,
    context,
    async open(path = '/') {
      const page = await context.newPage()
      const errors: string[] = []
      page.on('console', (m) => {
        if (m.type() === 'error') errors.push(m.text())
      })
      page.on('pageerror', (e) => errors.push(String(e)))
      await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) => {
          const w = window as unknown as { __violations?: string[] }
          ;(w.__violations ??= []).push(`${e.effectiveDirective} ${e.blockedURI}`)
        })
      })
      await page.goto(url + path)
      return { page, errors }
    },
    async close() {
      await context.close()
      await new Promise<void>((done) => server.httpServer.close(() => done()))
      await rm(profile, { recursive: true, force: true })
    },
  }
}

/** The policy violations the page has seen so far. */
export function violationsOf(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])
}

/** Screenshots of the page in the light and the dark scheme, kept as build/screenshots/web/<name>-<scheme>.png. */
export async function shoot(page: Page, name: string): Promise<string[]> {
  await mkdir(SCREENSHOTS, { recursive: true })
  const files: string[] = []
  for (const colorScheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme })
    const file = join(SCREENSHOTS, `${name}-${colorScheme}.png`)
    await page.screenshot({ path: file, fullPage: true })
    files.push(file)
  }
  await page.emulateMedia({ colorScheme: null })
  return files
}
