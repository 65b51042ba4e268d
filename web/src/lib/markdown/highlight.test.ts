import { describe, expect, it, vi } from 'vitest'

// Fresh modules: highlight.js has not come yet, as at the page's start.
async function cold() {
  vi.resetModules()
  return { ...(await import('./highlight')), ...(await import('./renderMarkdown')) }
}

const FENCE = '```js\nconst a = 1\n```\n'

describe('highlight.js fetched when code is first shown', () => {
  it('draws code plain before it comes, then coloured, and a save waits for it', async () => {
    const m = await cold()
    const loaded = new Promise<void>((done) => m.onHighlighterLoaded(done))
    expect(m.highlightCode('const a = 1', 'js')).toBeUndefined()
    expect(m.renderMarkdown(FENCE)).not.toContain('hljs-keyword')
    await loaded
    expect(m.highlightCode('const a = 1', 'js')).toContain('hljs-keyword')
    // The plain render before was not kept for the same code.
    expect(m.renderMarkdown(FENCE)).toContain('hljs-keyword')

    const again = await cold()
    const html = await again.renderForServerInSlices(FENCE, undefined, async () => {})
    expect(html).toContain('hljs-keyword')
  })
})
