import { existsSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { CONTENT_SECURITY_POLICY } from './policy.ts'
import { allFaces } from './src/lib/fontFaces.ts'

const WEB = dirname(fileURLToPath(import.meta.url))

/** The fonts chosen later are fetched by file name: a face whose file is missing fails the build. */
function fontFacesPresent(): Plugin {
  return {
    name: 'velmar-font-faces',
    buildStart() {
      const missing = allFaces().filter((f) => !existsSync(resolve(WEB, 'node_modules', f.path)))
      if (missing.length) this.error(`font faces missing: ${missing.map((f) => f.path).join(', ')}`)
    },
  }
}

/**
 * pdf.js probes for evaluated code and compiles PostScript functions with it. The page's policy
 * allows none, so every such site becomes a throw, which pdf.js already takes as "not supported".
 */
function withoutEvaluatedCode(): Plugin {
  return {
    name: 'velmar-without-evaluated-code',
    transform(code, id) {
      if (!id.includes('/node_modules/pdfjs-dist/')) return null
      const out = code.replace(/\bnew Function\(/g, '(() => { throw new EvalError("no evaluated code") })(')
      return out === code ? null : { code: out, map: null }
    },
  }
}

// Two builds: the release page in dist (what the desktop host serves) and, with --mode e2e, the
// scenario page in dist-e2e, which falls back to the in-memory host and exposes window.__velmar.
export default defineConfig(({ mode }) => ({
  plugins: [vue(), withoutEvaluatedCode(), fontFacesPresent()],
  // The pdf.js worker is built as a module script of the page's own, under the same rule.
  worker: { format: 'es', plugins: () => [withoutEvaluatedCode()] },
  base: '/',
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    // No inlined assets: everything the page loads is a file under /assets/.
    assetsInlineLimit: 0,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: {
    host: '127.0.0.1',
    headers: { 'Content-Security-Policy': CONTENT_SECURITY_POLICY },
  },
}))
