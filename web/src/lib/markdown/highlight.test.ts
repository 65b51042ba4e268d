import { describe, expect, it, vi } from 'vitest'
import hljs from 'highlight.js'
import { DETECTION_SAMPLE, fenceHighlightLines, fenceTitle, highlightCode, languageAliases, loadHighlighter, markShell } from './highlight'
import { renderMarkdown } from './renderMarkdown'

// The page's own highlighter, which builds its grammars on first use; `hljs` is the full build
// the results are held to.
const pageHighlighter = await loadHighlighter()

/** Words highlighted as commands (by highlight.js or the marker) and options. */
function marks(html: string): Record<string, string[]> {
  const el = document.createElement('div')
  el.innerHTML = html
  const of = (selector: string) => [...el.querySelectorAll(selector)].map((s) => s.textContent!)
  return { commands: of('.hljs-title.function_, .hljs-built_in'), flags: of('.hljs-flag') }
}

describe('languageAliases', () => {
  it('has 44 names, each naming a language highlight.js knows', () => {
    expect(Object.keys(languageAliases)).toHaveLength(44)
    for (const target of new Set(Object.values(languageAliases))) {
      expect(hljs.getLanguage(target), target).toBeDefined()
    }
  })
})

describe('highlightCode', () => {
  it.each([
    ['x = 1', ' TXT ', undefined],
    ['x = 1', 'none', undefined],
  ])('answers nothing for plain text (%s, %j)', (code, lang, expected) => {
    expect(highlightCode(code, lang)).toBe(expected)
  })

  it('highlights a known language, an alias and by detection otherwise', () => {
    expect(highlightCode('{"a": 1}', 'JSONC')).toContain('hljs-attr')
    expect(highlightCode('const a = 1', 'js')).toContain('hljs-keyword')
    const detected = highlightCode('<div class="a">x</div>', 'no-such-language')
    expect(detected).toBe(hljs.highlightAuto('<div class="a">x</div>').value)
    expect(highlightCode('a < b', '')).not.toContain('a < b')
  })

  it('detects again only code it has not seen, and judges long code by its start', () => {
    const auto = vi.spyOn(pageHighlighter, 'highlightAuto')
    try {
      const code = 'SELECT name FROM notes WHERE id = 7;'
      expect(highlightCode(code, '')).toBe(highlightCode(code, 'no-such-language'))
      expect(auto).toHaveBeenCalledTimes(1)
      const long = 'def f(x):\n    return x + 1\n\n'.repeat(Math.ceil(DETECTION_SAMPLE / 10))
      const html = highlightCode(long, '')!
      expect(auto.mock.calls[1][0]).toBe(long.slice(0, DETECTION_SAMPLE))
      expect(html).toBe(hljs.highlight(long, { language: 'python', ignoreIllegals: true }).value)
    } finally {
      auto.mockRestore()
    }
  })

  it('marks shell commands for Bash and its aliases only', () => {
    expect(marks(highlightCode('sudo apt -y install x', 'zsh')!)).toEqual({
      commands: ['sudo', 'apt'],
      flags: ['-y'],
    })
    expect(highlightCode('apt -y', 'python')).not.toContain('hljs-flag')
  })

  it('answers nothing when highlighting throws', () => {
    const spy = pageHighlighter.highlight
    pageHighlighter.highlight = () => {
      throw new Error('boom')
    }
    try {
      expect(highlightCode('x', 'js')).toBeUndefined()
    } finally {
      pageHighlighter.highlight = spy
    }
  })
})

describe('shell marker', () => {
  const bash = (code: string) => marks(markShell(hljs.highlight(code, { language: 'bash', ignoreIllegals: true }).value))

  it.each([
    ['sudo apt -y install x', ['sudo', 'apt'], ['-y']],
    ['A=1 B=2 cmd --opt=3', ['cmd'], ['--opt']],
    ['a && b | c; d', ['a', 'b', 'c', 'd'], []],
    ['(make all) || ./run.sh', ['make', './run.sh'], []],
    ['apt install \\\n  -y x\nnext', ['apt', 'next'], ['-y']],
    ['ls -la\n# note\nmake', ['ls', 'make'], ['-la']],
    ['$ npm ci', ['npm'], []],
    ['if true; then make -j4; fi', ['make'], ['-j4']],
    ['nohup env X=1 ./serve &', ['nohup', 'env', './serve'], []],
    ['tar --extract -5x -- f', ['tar'], ['--extract', '-5x']],
  ])('%j', (code, commands, flags) => {
    expect(bash(code)).toEqual({ commands, flags })
  })

  it('keeps the text of the code unchanged', () => {
    const code = 'sudo -E A=1 "$X" a&&b | c \\\n --f=1 # end'
    const el = document.createElement('div')
    el.innerHTML = markShell(hljs.highlight(code, { language: 'bash', ignoreIllegals: true }).value)
    expect(el.textContent).toBe(code)
  })

  it('marks fences in rendered notes too', () => {
    const html = renderMarkdown('```console\nsudo apt -y install x\n```')
    expect(marks(html)).toEqual({ commands: ['sudo', 'apt'], flags: ['-y'] })
  })
})

describe('fenceTitle', () => {
  it.each([
    ['js title=app.js', 'app.js'],
    ['js {1} title="my file.js"', 'my file.js'],
    ["title=' padded ' js", 'padded'],
    ['js', ''],
    ['js title=', ''],
  ])('%j', (info, title) => {
    expect(fenceTitle(info)).toBe(title)
  })
})

describe('fenceHighlightLines', () => {
  const sorted = (info: string) => [...fenceHighlightLines(info)].sort((a, b) => a - b)

  it.each([
    ['js {1,3-5}', [1, 3, 4, 5]],
    ['js {0, 2 - 3, 4-, 7}', [2, 3, 7]],
    ['js {1, x}', []],
    ['js {5-3}', []],
    ['{title} {2}', [2]],
    ['{2} {3}', [2]],
    ['js', []],
    ['{1-}', []],
  ])('%j', (info, lines) => {
    expect(sorted(info)).toEqual(lines)
  })

  it('caps a range at 5,001 numbers and the set at 5,000', () => {
    expect(sorted('{0-999999}')).toEqual(Array.from({ length: 5000 }, (_, i) => i + 1))
    const capped = sorted('{10-999999}')
    expect([capped.length, capped.at(-1)]).toEqual([5000, 5009])
    const both = sorted('{1-10, 20-99999, 7}')
    expect([both.length, both.at(-1)]).toEqual([5000, 5009])
    expect(fenceHighlightLines('{1-100, 200-300}').size).toBe(201)
  })

  it('never adds zero', () => {
    expect(fenceHighlightLines('{0-2}').has(0)).toBe(false)
    expect(fenceHighlightLines('{0-2}').size).toBe(2)
  })
})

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
