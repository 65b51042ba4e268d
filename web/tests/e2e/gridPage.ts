// The page of tests/e2e/grid: built into a temporary folder, served with the page's policy and
// opened in Debian's Chromium. Used by the grid scenarios and the renderer benchmark.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext } from 'playwright-core'
import { build, preview } from 'vite'
import { CONTENT_SECURITY_POLICY } from '../../policy'
import { CHROMIUM } from './harness'

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const PAGE = '/tests/e2e/grid/index.html'

export interface GridPage {
  url: string
  context: BrowserContext
  close(): Promise<void>
}

export async function startGridPage(): Promise<GridPage> {
  const out = await mkdtemp(join(tmpdir(), 'velmar-grid-page-'))
  const profile = await mkdtemp(join(tmpdir(), 'velmar-chromium-'))
  const config = {
    root: WEB,
    configFile: false as const,
    logLevel: 'warn' as const,
    build: { outDir: out, emptyOutDir: true, chunkSizeWarningLimit: 8000, rollupOptions: { input: join(WEB, PAGE) } },
  }
  await build(config)
  const server = await preview({
    ...config,
    preview: { host: '127.0.0.1', port: 0, headers: { 'Content-Security-Policy': CONTENT_SECURITY_POLICY } },
  })
  const address = server.httpServer.address()
  if (!address || typeof address === 'string') throw new Error('the preview server has no port')
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1000, height: 700 },
    locale: 'ru-RU',
  })
  return {
    url: `http://127.0.0.1:${address.port}${PAGE}`,
    context,
    async close() {
      await context.close()
      await new Promise<void>((done) => server.httpServer.close(() => done()))
      await rm(out, { recursive: true, force: true })
      await rm(profile, { recursive: true, force: true })
    },
  }
}
