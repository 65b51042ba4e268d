// By hand, from web/: npx vitest run --config ../bench/web/vitest.config.mjs
// A plain object: vitest's own helpers do not resolve from outside web/.
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const web = resolve(here, '../../web')

export default {
  root: web,
  resolve: { alias: { vitest: resolve(web, 'node_modules/vitest') } },
  server: { fs: { allow: [resolve(here, '../..')] } },
  test: {
    environment: 'node',
    dir: here,
    // Chromium benchmarks, and the real window's (run those under xvfb-run and dbus-run-session).
    include: ['**/*.chromium.ts', '**/*.window.ts'],
    // One file at a time: benches sharing the machine would time each other.
    fileParallelism: false,
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
  },
}
