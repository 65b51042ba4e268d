import { afterEach, describe, expect, it, vi } from 'vitest'
import { noteRenderer, renderForServerInSlices, renderMarkdown } from './renderMarkdown'
import { sanitizeServer } from '../sanitize'

const names: Record<string, string> = { n1: 'Первая', n2: 'Вторая <b>' }
const resolve = (id: string) => names[id]

/** What the server's HTML must be: markdown-it's own parse and render, sanitised whole. */
const reference = (text: string) => sanitizeServer(noteRenderer.render(text, { html: true, resolveNode: resolve, forServer: true }))

// Another note's preview and save rendered between every two slices, as the page may while a
// long note is saved.
const OTHER = '# Другая\n\nСноска[^1] и [ссылка][r].\n\n- пункт\n\n[^1]: не та сноска\n[r]: https://other.example\n'

/**
 * Every step of the sliced render gives way, and the page renders something else meanwhile (at
 * every `otherEvery`-th pause).
 */
async function sliced(text: string, otherEvery = 1): Promise<{ html: string; pauses: number }> {
  let now = 0
  const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 100))
  let pauses = 0
  try {
    const html = await renderForServerInSlices(text, resolve, async () => {
      if (pauses++ % otherEvery === 0) {
        renderMarkdown(OTHER)
        renderMarkdown(OTHER, resolve, { forServer: true })
      }
      await Promise.resolve()
    })
    return { html, pauses }
  } finally {
    clock.mockRestore()
  }
}

afterEach(() => vi.restoreAllMocks())

const longList = (n: number, item: (i: number) => string) => Array.from({ length: n }, (_, i) => item(i)).join('\n')

const NOTES: [string, string][] = [
  ['a short paragraph', 'Просто текст.'],
  ['an empty note', ''],
  ['only a footnote definition', '[^a]: одна'],
  ['a bullet list with nesting and tasks', '- один\n  - вложенный\n    - глубже\n- [ ] задача\n- [x] сделано\n\nпосле'],
  [
    'a long list with nested lists, tasks and loose items',
    longList(600, (i) => (i % 5 === 4 ? `  - вложенный ${i}` : i % 7 === 3 ? `- [ ] задача ${i} со **словом**\n` : `- пункт ${i} со *словом* и \`кодом\``)),
  ],
  ['a long ordered list from 3', longList(400, (i) => `${i + 3}. пункт ${i} [ссылка](https://example.org/${i})`)],
  ['a long list last, with footnotes after it', `Текст[^1].\n\n${longList(400, (i) => `- пункт ${i}[^1]`)}\n\n[^1]: сноска *курсивом*`],
  ['two long lists side by side', `${longList(300, (i) => `- a${i}`)}\n\n${longList(300, (i) => `* b${i}`)}\n\n${longList(300, (i) => `${i + 1}) c${i}`)}`],
  ['a long list inside a quote', longList(500, (i) => `> - цитата ${i}`)],
  ['footnotes used before their definitions', 'Первая[^1], вторая[^two] и снова[^1].\n\n[^1]: раз\n[^two]: два **жирно**'],
  ['reference links defined after use', '[Ссылка][ref] и [другая][Ref2].\n\n- [в списке][ref]\n\n[ref]: https://example.org "Заголовок"\n[ref2]: /path'],
  ['code fences with and without a language', '```js\nconst a = 1 < 2\n```\n\n```\nfunction f() { return "<b>" }\n```\n\n    отступ кода'],
  ['formulas inline and as blocks', 'Формула $a^2 + b^2$ и $$\\frac{1}{2}$$.\n\n$$\n\\int_0^1 x\\,dx\n$$'],
  ['a table', '| Имя | Число |\n| --- | ---: |\n| один | 1 |\n| **два** | `2` |'],
  ['raw HTML, left open', '<div class="x">\n\n- пункт\n\n<script>alert(1)</script>\n<img src=x onerror=alert(1)>'],
  ['raw HTML inline in a long list', longList(400, (i) => (i === 200 ? '- <span style="color:red">красный</span>' : `- пункт ${i}`))],
  ['headings that repeat, with ids of their own', '# Раз\n\n## Раз\n\n# Раз {#own}\n\n### Два'],
  ['internal links, emoji and bare links', 'Заметка [[n1]] и [[n2]] :smile: :) https://example.org и www.example.com'],
  ['callouts and escaped markup', '::: red Осторожно **сейчас**\nвнутри\n:::\n\n&lt;b&gt;жирный&lt;/b&gt; &amp;'],
]

describe('a save rendered in slices', () => {
  it.each(NOTES)('gives the same HTML as the whole render: %s', async (_name, text) => {
    const { html, pauses } = await sliced(text)
    const whole = renderMarkdown(text, resolve, { forServer: true })
    expect(html).toBe(whole)
    if (!text.includes('&')) expect(whole).toBe(reference(text))
    if (text.length > 0) expect(pauses).toBeGreaterThan(0)
  })

  it('gives the same HTML for a note of a megabyte, again after an edit in its middle', async () => {
    const one = NOTES.filter(([name]) => !name.startsWith('raw') && !name.startsWith('callouts'))
      .map(([, text]) => text)
      .join('\n\n')
    const text = Array.from({ length: Math.ceil(1_000_000 / one.length) }, () => one).join('\n\n')
    const edited = text.slice(0, text.length >> 1) + '\n\n- вставка\n\n' + text.slice(text.length >> 1)
    // Slices as the page has them: the interleaved renders would take minutes here.
    const pause = () => new Promise<void>((done) => setTimeout(done, 0))
    expect(await renderForServerInSlices(text, resolve, pause)).toBe(reference(text))
    expect(await renderForServerInSlices(edited, resolve, pause)).toBe(renderMarkdown(edited, resolve, { forServer: true }))
  }, 300_000)

  it('gives the same HTML for generated notes', async () => {
    // A fixed seed: a failure names its note, and runs again the same.
    let seed = 20261218
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296
    }
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)]
    const words = [
      'слово',
      '**жирно**',
      '*курсив*',
      '`код`',
      '[ссылка](https://e.org)',
      '[реф][r]',
      'сноска[^f]',
      ':smile:',
      '$x^2$',
      '[[n1]]',
      '==метка==',
      'https://e.org',
      '<b>',
      '~~нет~~',
    ]
    const phrase = () => Array.from({ length: 1 + Math.floor(random() * 5) }, () => pick(words)).join(' ')
    const lines = [
      () => `- ${phrase()}`,
      () => `  - ${phrase()}`,
      () => `    - ${phrase()}`,
      () => `1. ${phrase()}`,
      () => `- [ ] ${phrase()}`,
      () => `* ${phrase()}`,
      () => '',
      () => phrase(),
      () => `## ${pick(['Раз', 'Два'])}`,
      () => `> ${phrase()}`,
      () => '```\nкод < 1\n```',
      () => '| a | b |\n| - | - |\n| 1 | 2 |',
      () => '[r]: https://ref.example',
      () => '[^f]: определение',
      () => '$$\ny = x\n$$',
    ]
    for (let n = 0; n < 60; n++) {
      const count = n % 10 === 9 ? 600 : 5 + Math.floor(random() * 60)
      // Mostly list lines, so that long lists of every shape come up.
      const text = Array.from({ length: count }, () => (random() < 0.6 ? pick(lines.slice(0, 6)) : pick(lines))()).join('\n')
      const expected = reference(text)
      expect(renderMarkdown(text, resolve, { forServer: true }), text).toBe(expected)
      // Another render at every pause of sixty notes would take half a minute on two cores.
      expect((await sliced(text, 13)).html, text).toBe(expected)
    }
  }, 120_000)
})
