import katex from 'katex'
import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case starts from an empty formula cache: a fresh copy of the renderer's modules.
async function freshRenderer() {
  vi.resetModules()
  await (await import('./highlight')).loadHighlighter()
  return import('./renderMarkdown')
}

const NOTE = [
  'Цена $a^2 + b^2$ и ещё $x_1$, а \\$5 не формула.',
  '',
  '$$\\int_0^1 x\\,dx$$',
  '',
  '$$',
  '\\frac{1}{2}',
  '$$',
  '',
  '| формула | текст |',
  '| --- | --- |',
  '| $\\alpha$ | $$\\beta$ |',
  '',
  '- пункт $\\gamma$',
  '',
  '```sh',
  'echo $HOME $PATH',
  '```',
  '',
  '> $$',
  '> \\delta',
  '> $$',
  '',
  'Код `$y$` и $\\href{https://example.org}{link}$.',
].join('\n')

afterEach(() => {
  vi.restoreAllMocks()
})

describe('a save with its formulas prepared in slices', () => {
  it('gives the same HTML as a render from cold, and its render draws no formula the text plainly holds', async () => {
    const cold = (await freshRenderer()).renderMarkdown(NOTE, undefined, { forServer: true })
    const { renderMarkdown } = await freshRenderer()
    const { prepareFormulas } = await import('./inline')
    const drawn = vi.spyOn(katex, 'renderToString')
    await prepareFormulas(NOTE, () => Promise.resolve())
    const prepared = drawn.mock.calls.length
    expect(prepared).toBeGreaterThan(5)
    const seen = new Set(drawn.mock.calls.map(([tex]) => tex))
    expect(renderMarkdown(NOTE, undefined, { forServer: true })).toBe(cold)
    // Only what the scan cannot see in a quote is left for the render.
    expect(drawn.mock.calls.slice(prepared).map(([tex]) => tex)).toEqual(['\n\\delta\n'])
    expect([...seen]).toEqual(expect.arrayContaining(['a^2 + b^2', '\\int_0^1 x\\,dx', '\n\\frac{1}{2}\n', '\\alpha', '\\gamma']))
    expect(await (await freshRenderer()).renderForServerInSlices(NOTE, undefined, () => Promise.resolve())).toBe(cold)
  })

  it('a full cache lets go of the formula used longest ago, and only of it', async () => {
    const { renderMarkdown } = await freshRenderer()
    const { formulaCacheSize } = await import('./inline')
    formulaCacheSize.max = 3
    const drawn = vi.spyOn(katex, 'renderToString')
    const render = (text: string) => {
      const before = drawn.mock.calls.length
      renderMarkdown(text)
      return drawn.mock.calls.slice(before).map(([tex]) => tex)
    }
    expect(render('$a$ $b$ $c$')).toEqual(['a', 'b', 'c'])
    expect(render('$a$ $d$')).toEqual(['d'])
    expect(render('$a$ $c$ $d$')).toEqual([])
    expect(render('$b$')).toEqual(['b'])
    formulaCacheSize.max = 5_000
  })

  it('gives the page its turn once a slice has run its time', async () => {
    const { prepareFormulas } = await import('./inline')
    let clock = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 13))
    let pauses = 0
    await prepareFormulas('$p$ $q$ $r$', async () => void pauses++)
    expect(pauses).toBe(3)
  })
})
