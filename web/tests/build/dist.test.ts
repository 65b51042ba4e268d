import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..')

function files(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
}

function texts(dir: string): string {
  return files(dir)
    .filter((f) => /\.(js|html|css)$/.test(f))
    .map((f) => readFileSync(f, 'utf8'))
    .join('\n')
}

describe.each(['dist', 'dist-e2e'])('%s', (name) => {
  const dir = join(WEB, name)

  it('holds the page as the host serves it', () => {
    expect(existsSync(join(dir, 'index.html')), `${name} is not built`).toBe(true)
    expect(existsSync(join(dir, 'favicon.svg'))).toBe(true)
    const html = readFileSync(join(dir, 'index.html'), 'utf8')
    expect(html).toMatch(/<html lang="ru">/)
    expect(html).toMatch(/<meta charset="UTF-8" \/>/)
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />')
    expect(html).toContain('<title>Velmar</title>')
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/favicon.svg" />')
    const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0])
    expect(scripts).toHaveLength(1)
    expect(scripts[0]).toMatch(/^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/)
    expect(html).toMatch(/<script[^>]*><\/script>/)
    const sheets = [...html.matchAll(/<link rel="stylesheet"[^>]*>/g)].map((m) => m[0])
    expect(sheets).toHaveLength(1)
    expect(sheets[0]).toMatch(/crossorigin href="\/assets\/index-[\w-]+\.css"/)
    expect(html.replace(/\s+/g, ' ')).toMatch(/<body> <div id="app"><\/div> <\/body>/)
    expect(html).not.toMatch(/<style|\sstyle=|\son[a-z]+=/)
  })

  it('never evaluates text as code', () => {
    expect(texts(dir)).not.toMatch(/\bnew Function\b|\beval\(/)
  })
})

describe('the scenario build', () => {
  it('loads its rare chunks by paths relative to the main script', () => {
    const main = files(join(WEB, 'dist-e2e/assets')).find((f) => /index-[\w-]+\.js$/.test(f))!
    const imports = [...readFileSync(main, 'utf8').matchAll(/import\(\s*[`'"]([^`'"]+)[`'"]\s*\)/g)].map((m) => m[1])
    expect(imports.length).toBeGreaterThanOrEqual(3)
    for (const path of imports) expect(path).toMatch(/^\.\/[\w-]+\.js$/)
  })
})

describe('the release build', () => {
  it('holds neither the fake host nor the scenario handle', () => {
    const release = texts(join(WEB, 'dist'))
    const scenario = texts(join(WEB, 'dist-e2e'))
    // Both markers are present in the scenario build, so their absence here means something.
    for (const marker of ['velmar-fake-host', '__velmar']) {
      expect(scenario).toContain(marker)
      expect(release.includes(marker), marker).toBe(false)
    }
    expect(release).toContain('__VELMAR__')
  })
})
