import { availableParallelism } from 'node:os'
import { defineConfig } from 'vitest/config'

// The built pages: checks of the two builds, then Chromium scenarios on the scenario build.
// Each scenario file starts its own preview server and browser, so files run side by side: a
// scenario spends most of its time waiting on the page's timers, not on the processor.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/contract/**/*.test.ts', 'tests/build/**/*.test.ts', 'tests/e2e/**/*.test.ts'],
    maxWorkers: Math.min(3, Math.max(2, availableParallelism())),
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // A loaded machine can take seconds over what an idle one does in milliseconds.
    expect: { poll: { timeout: 15_000 } },
  },
})
