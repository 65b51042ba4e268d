import { defineConfig } from 'vitest/config'
import { availableParallelism } from 'node:os'
import vue from '@vitejs/plugin-vue'

// Pure logic and stores in jsdom. The browser scenarios have their own configuration.
// Dates are tested in one fixed zone; a test that needs summer time sets its own.
process.env.TZ ??= 'Europe/Moscow'

// pdf.js reads no document in a VM context: it checks its input with instanceof Uint8Array, and
// the context's typed arrays are another realm's.
const OWN_REALM = ['src/lib/pdf.test.ts']

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    setupFiles: ['src/lib/markdown/loadHighlighter.setup.ts', 'src/editor/parseBudget.setup.ts'],
    testTimeout: 30_000,
    // With a single worker, Vitest 4.1 runs every file of a VM pool in one context, so module
    // state, the DOM and fake timers cross files (a two-core machine gets one worker by default).
    maxWorkers: Math.max(2, availableParallelism() - 1),
    projects: [
      // Each file still gets a fresh jsdom and module graph, in a VM context of a long-lived
      // worker instead of a process of its own: a third of the CPU time.
      {
        extends: true,
        test: { name: 'jsdom', include: ['src/**/*.test.ts'], exclude: OWN_REALM, pool: 'vmThreads' },
      },
      { extends: true, test: { name: 'own realm', include: OWN_REALM } },
    ],
  },
})
