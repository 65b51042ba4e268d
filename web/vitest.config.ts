import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Pure logic and stores in jsdom. The browser scenarios have their own configuration.
// Dates are tested in one fixed zone; a test that needs summer time sets its own.
process.env.TZ ??= 'Europe/Moscow'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/lib/markdown/loadHighlighter.setup.ts', 'src/editor/parseBudget.setup.ts'],
    testTimeout: 30_000,
  },
})
