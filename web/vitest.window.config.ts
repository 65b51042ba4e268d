import { defineConfig } from 'vitest/config'

// The desktop window under WebKitWebDriver; run under Xvfb and dbus-run-session.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/window/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // A loaded machine can take seconds over what an idle one does in milliseconds.
    expect: { poll: { timeout: 15_000 } },
  },
})
