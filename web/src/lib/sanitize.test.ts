import { describe, expect, it } from 'vitest'
import { noteRenderer, renderForServerInSlices, renderMarkdown } from './markdown/renderMarkdown'
import { sanitizeDiagram, sanitizeDisplay, sanitizeServer } from './sanitize'

/** A note with every construct the renderer makes. */
const EVERY_CONSTRUCT = [
  '# Heading',
  '- [x] done',
  '::: details More',
  'hidden',
  ':::',
  '::: definition Term',
  'x',
  ':::',
  '::: card title="T" color=red rounded',
  'y',
  ':::',
  '![clip](https://example.org/a.mp4) ![tune](https://example.org/a.mp3) ![pic](https://example.org/p.png)',
  '![logo](https://example.org/logo.svg) ![local](logo.svg)',
  '==mark== H~2~O x^2^ [[tip]] {color:red}(red) #1234567890123456 [^1] $x^2$',
  '',
  '```js {1} title=a.js',
  'let a = 1',
  '```',
  '',
  '[^1]: note',
].join('\n')

const HOSTILE = [
  '<script>window.__hit = 1</script>',
  '<img src="x" onerror="window.__hit = 1">',
  '<a href="javascript:alert(1)">raw</a> [md](javascript:alert(1))',
  '$\\href{javascript:alert(1)}{f}$',
  '<object data="javascript:alert(1)" type="image/svg+xml">o1</object>',
  '<object data="https://evil.example/page" type="text/html">o2</object>',
  '<object data="data:image/svg+xml,<svg onload=alert(1)>" type="image/svg+xml">o3</object>',
  '<iframe src="https://evil.example/"></iframe>',
  '<form action="https://evil.example/"><input name="q"></form>',
  '<svg><script>alert(1)</script><a href="javascript:alert(1)"><text>s</text></a></svg>',
  '<div onclick="alert(1)" style="color:red" data-x="1" aria-label="l">kept</div>',
].join('\n\n')

const parse = (html: string) => {
  const doc = document.implementation.createHTMLDocument('')
  doc.body.innerHTML = html
  return doc.body
}

/** Whatever could run script or load a foreign page. */
function dangers(body: HTMLElement, forms = false): string[] {
  const found: string[] = []
  for (const el of body.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase()
    if (['script', 'iframe', 'embed'].includes(tag) || (tag === 'form' && !forms)) found.push(tag)
    for (const attr of el.attributes) {
      if (attr.name.startsWith('on')) found.push(`${tag}[${attr.name}]`)
      if (/^\s*(javascript|data|vbscript):/i.test(attr.value) && attr.name !== 'src') {
        found.push(`${tag}[${attr.name}=${attr.value}]`)
      }
    }
    if (tag === 'object') {
      const ok = el.getAttribute('type') === 'image/svg+xml' && /^https:\/\//.test(el.getAttribute('data') ?? '')
      if (!ok) found.push(`object ${el.outerHTML}`)
    }
  }
  return found
}

describe.each([
  ['display', (md: string) => sanitizeDisplay(renderMarkdown(md))],
  ['server', (md: string) => renderMarkdown(md, undefined, { forServer: true })],
])('%s profile', (profile, render) => {
  const body = parse(render(EVERY_CONSTRUCT))

  it.each([
    ['checkbox', 'label.checkbox-container > input[type="checkbox"][checked][data-checkbox-index="0"]'],
    ['details', 'details.details.no-print > summary'],
    ['video', 'video[controls][src="https://example.org/a.mp4"]'],
    ['audio', 'audio[controls][src="https://example.org/a.mp3"]'],
    ['picture', 'img[src="https://example.org/p.png"][alt="pic"]'],
    ['mark, sub, sup', 'mark + sub, mark ~ sub ~ sup'],
    ['inline SVG', 'strong.title > svg.svg-icon[aria-hidden="true"] circle'],
    ['button', 'button.code-copy-btn[aria-label="Copy code"][title="Copy code"]'],
    ['classes and styles', 'strong.red.title[style="display: inline-flex; align-items: baseline;"]'],
    ['data attributes', 'a.internal-link[data-internal-link="1234567890123456"]'],
    ['tab index', 'span.md-tooltip[tabindex="0"]'],
    ['heading id', 'h1#heading[tabindex="-1"]'],
    ['source line', 'h1[data-source-line="0"]'],
    ['attribute block', 'div.block.card.color-red.rounded > div.block-title'],
    ['footnotes', 'section.footnotes li#fn-1 a.footnote-backref[href="#fnref-1"]'],
    ['formula', '.katex-container .katex-html'],
    ['code', '.code-block-wrapper pre > code.hljs'],
  ])('keeps the %s', (_name, selector) => {
    expect(body.querySelector(selector), selector).not.toBeNull()
  })

  it('shows SVG as a picture, never as a document that runs its scripts', () => {
    expect(body.querySelector('object, embed')).toBeNull()
    expect(body.querySelector('img[src="https://example.org/logo.svg"][alt="logo"]')).not.toBeNull()
  })

  it('removes scripts, handlers, script addresses, frames and forms', () => {
    const hostile = parse(render(HOSTILE))
    // The page's own view keeps DOMPurify's defaults, forms included.
    expect(dangers(hostile, profile === 'display')).toEqual([])
    expect(hostile.querySelector('form')?.hasAttribute('action') ?? false).toBe(profile === 'display')
    expect(hostile.textContent).toContain('kept')
    const div = [...hostile.querySelectorAll('div')].find((d) => d.textContent === 'kept')!
    expect([div.getAttribute('style'), div.dataset.x, div.getAttribute('aria-label')]).toEqual(['color:red', '1', 'l'])
  })
})

describe('diagram profile', () => {
  const svg =
    '<svg id="cm-mmd-1" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><style>#cm-mmd-1 .node rect{fill:#fff}</style>' +
    '<g class="node"><rect width="40" height="20"></rect><foreignObject width="40" height="20">' +
    '<div xmlns="http://www.w3.org/1999/xhtml"><span class="nodeLabel">Начало</span></div></foreignObject></g>' +
    '<script>window.__hit = 1</script><a href="javascript:alert(1)"><text onclick="x()">t</text></a>' +
    '<image href="javascript:alert(1)"></image></svg>'

  it('keeps the drawing and its HTML labels and drops what runs', () => {
    const body = parse(sanitizeDiagram(svg))
    expect(body.querySelector('svg g.node rect')).not.toBeNull()
    expect(body.querySelector('foreignObject span.nodeLabel')?.textContent).toBe('Начало')
    expect(body.querySelector('svg style')).not.toBeNull()
    expect(dangers(body)).toEqual([])
  })
})

describe('server profile', () => {
  it('keeps no embedded document, only its fallback text', () => {
    const html =
      '<object data="https://a.example/1.svg" type="image/svg+xml">one</object>' +
      '<object data="https://a.example/page" type="text/html">two</object>' +
      '<embed src="https://a.example/3.svg" type="image/svg+xml">three'
    const body = parse(sanitizeServer(html))
    expect(body.querySelector('object, embed')).toBeNull()
    expect(body.textContent).toBe('onetwothree')
  })
})

describe('server HTML block by block', () => {
  const whole = (md: string) => {
    const source = md.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')
    return sanitizeServer(noteRenderer.render(source, { html: true, forServer: true }))
  }
  const section = (i: number) =>
    [
      `## Раздел ${i}`,
      `Текст ${i} со **словом**, $a_${i}^2$ и ссылкой https://example.org/${i}[^${i % 3}].`,
      '',
      `- [${i % 2 ? 'x' : ' '}] пункт ${i}`,
      i === 3 ? '  - вложенный $\\htmlData{source-line=7}{y}$' : `  - вложенный ${i}`,
      '',
      `> цитата ${i}`,
      '',
      '| a | b |',
      '| --- | --- |',
      `| ${i} | ${i + 1} |`,
      '',
      '```js {1}',
      `const v${i} = ${i}`,
      '```',
      '',
      `::: green Совет ${i}`,
      `внутри ${i}`,
      ':::',
      '',
    ].join('\n')
  const big = Array.from({ length: 16 }, (_, i) => section(i)).join('\n') + '\n[^0]: сноска\n[^1]: другая\n'
  const edits: Array<[string, (md: string) => string]> = [
    ['a long note', (md) => md],
    ['a character typed', (md) => md.replace('Текст 7 ', 'Текст 7ж ')],
    ['a line added at the top', (md) => 'Новая строка\n\n' + md],
    ['a block removed', (md) => md.replace(section(11), '')],
    ['the same again', (md) => md],
    ['raw HTML left open', (md) => md.replace('Текст 13 ', '<div><i>Текст 13 ')],
    ['raw HTML in a task', (md) => md.replace('пункт 4', '<b>пункт 4')],
    ['raw HTML in a callout title', (md) => md.replace('Совет 9', '<section>Совет 9')],
    ['raw HTML in a footnote', (md) => md + '[^2]: <table><tr><td>x\n'],
    ['every construct', () => EVERY_CONSTRUCT],
    ['hostile input', () => HOSTILE],
  ]
  let md = big
  it.each(edits)('%s gives what the whole text gives', async (_name, edit) => {
    md = edit(md)
    const expected = whole(md)
    expect(renderMarkdown(md, undefined, { forServer: true })).toBe(expected)
    expect(await renderForServerInSlices(md, undefined, () => new Promise((done) => setTimeout(done)))).toBe(expected)
  })
})
