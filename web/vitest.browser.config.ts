import { defineConfig } from 'vitest/config'

// The built pages: checks of the two builds, then Chromium scenarios on the scenario build.
// One file at a time; each scenario file starts its own preview server and browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/contract/**/*.test.ts', 'tests/build/**/*.test.ts', 'tests/e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // A loaded machine can take seconds over what an idle one does in milliseconds.
    expect: { poll: { timeout: 15_000 } },
  },
})
