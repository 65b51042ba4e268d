import { describe, expect, it } from 'vitest'
import markdownit from 'markdown-it'
import anchor from 'markdown-it-anchor'
import emojiNames from 'markdown-it-emoji/lib/data/full.mjs'
import emojiShortcuts from 'markdown-it-emoji/lib/data/shortcuts.mjs'
import { holdsEmoji, noteRenderer, renderMarkdown } from './renderMarkdown'
import { parseBlockAttributes } from './blocks'

const dom = (md: string, forServer = false, resolve?: (id: string) => string | undefined) => {
  const doc = document.implementation.createHTMLDocument('')
  doc.body.innerHTML = renderMarkdown(md, resolve, { forServer })
  return doc.body
}
const classes = (el: Element | null) => [...(el?.classList ?? [])]

describe('rule order', () => {
  it('registers inline, block and core rules in the order that decides which syntax wins', () => {
    const inline = noteRenderer.inline.ruler.__rules__.map((r) => r.name)
    expect(inline).toEqual([
      'text',
      'linkify',
      'newline',
      'escape',
      'katex',
      'backticks',
      'strikethrough',
      'mark',
      'color',
      'tooltip',
      'emphasis',
      'internal_link',
      'footnote_ref',
      'superscript',
      'subscript',
      'link',
      'image',
      'autolink',
      'html_inline',
      'entity',
    ])
    const block = noteRenderer.block.ruler.__rules__.map((r) => r.name)
    const containers = [
      'green',
      'grey',
      'blue',
      'yellow',
      'red',
      'details',
      'teal',
      'no-print',
      'center',
      'columns',
      'column',
      'definition',
      'property',
      'theorem',
      'warning',
      'info-red',
      'info-blue',
      'info-teal',
      'frame',
      'card',
      'panel',
    ].map((n) => `container_${n}`)
    const fence = block.indexOf('fence')
    expect(block.slice(fence - containers.length - 1, fence)).toEqual([...containers, 'mermaid_block'])
    expect(block[block.indexOf('reference') - 1]).toBe('footnote_def')
    const core = noteRenderer.core.ruler.__rules__.map((r) => r.name)
    expect(core[core.indexOf('inline') + 1]).toBe('checkbox')
  })
})

describe('entities before parsing', () => {
  it.each([
    ['&amp;lt;b&amp;gt;', 'p', '<b>', null],
    ['&lt;b&gt;x&lt;/b&gt;', 'p b', 'x', 'B'],
  ])('%s', (md, selector, text, tag) => {
    const el = dom(md).querySelector(selector)!
    expect(el.textContent).toBe(text)
    if (tag) expect(el.tagName).toBe(tag)
  })
})

describe('callouts and layout blocks', () => {
  it.each([
    ['::: green', 'green', 'TIP'],
    ['::: grey', 'grey', 'INFO'],
    ['::: yellow', 'yellow', 'WARNING'],
    ['::: red Careful **now**', 'red', 'Careful now'],
    ['::: teal', 'teal', 'INFO'],
  ])('%s', (open, name, title) => {
    const block = dom(`${open}\nbody\n:::`).querySelector('div.custom-block')!
    expect(classes(block)).toEqual([name, 'custom-block'])
    expect(block.querySelector(':scope > p.custom-block-title')!.textContent).toBe(title)
    expect(block.querySelector(':scope > div.custom-block-content > p')!.textContent).toBe('body')
  })

  it('renders the title as inline Markdown and details as a non-printed details element', () => {
    const body = dom('::: details More *here*\nhidden\n:::')
    const details = body.querySelector('details')!
    expect(classes(details)).toEqual(['details', 'custom-block', 'no-print'])
    expect(details.querySelector('summary em')!.textContent).toBe('here')
    expect(dom('::: details\nx\n:::').querySelector('summary')!.textContent).toBe('Details')
  })

  it.each(['no-print', 'center', 'columns', 'column'])('layout block %s', (name) => {
    const div = dom(`::: ${name} ignored\ntext\n:::`).querySelector('div')!
    expect(div.className).toBe(name)
    expect(div.textContent!.trim()).toBe('text')
  })

  it('runs an unclosed block to the end of its parent', () => {
    const body = dom('> ::: blue\n> inside\n\nafter')
    expect(body.querySelector('blockquote .custom-block-content')!.textContent!.trim()).toBe('inside')
    expect(body.querySelector(':scope > p')!.textContent).toBe('after')
  })
})

describe('named blocks', () => {
  it.each([
    ['::: definition Term', 'red', 'Term', true],
    ['::: warning Mind <the> gap', 'orange', 'Mind <the> gap', true],
    ['::: info-teal  Spaced', 'teal', 'Spaced', true],
    ['::: definition', '', '', false],
    ['::: definition   ', '', '', false],
  ])('%s', (open, colour, title, opens) => {
    const body = dom(`${open}\nbody\n:::`)
    const box = body.querySelector('div.markdown-container')
    if (!opens) {
      expect(box).toBeNull()
      expect(body.querySelector('p')!.textContent).toContain('definition')
      return
    }
    const strong = box!.querySelector(':scope > strong')!
    expect(classes(strong)).toEqual([colour, 'title'])
    expect(strong.getAttribute('style')).toBe('display: inline-flex; align-items: baseline;')
    expect(strong.querySelector('svg.svg-icon')!.getAttribute('aria-hidden')).toBe('true')
    expect(strong.textContent).toBe(title)
    expect(box!.querySelector('.markdown-container-content p')!.textContent).toBe('body')
  })
})

describe('attribute blocks', () => {
  it.each([
    ['::: card', ['block', 'card'], null],
    ['::: frame title="Two words" color=red rounded', ['block', 'frame', 'color-red', 'rounded'], 'Two words'],
    ['::: panel shadow w=2 bordered w=3 shadow', ['block', 'panel', 'w-3', 'shadow', 'bordered'], null],
    ["::: card title='single' odd", ['block', 'card', "title-'single'"], null],
  ])('%s', (open, expected, title) => {
    const div = dom(`${open}\ntext\n:::`).querySelector('div')!
    expect(classes(div)).toEqual(expected)
    expect(div.querySelector('.block-title')?.textContent ?? null).toBe(title)
  })

  it('keeps pairs before flags whatever order they were written in', () => {
    expect(parseBlockAttributes('wrap a=1 title="t" nowrap b=2').classes).toEqual(['a-1', 'b-2', 'wrap', 'nowrap'])
  })
})

describe('mermaid blocks', () => {
  it.each([
    ['```mermaid\ngraph TD\n```', 'graph TD\n'],
    [':::mermaid\na <b>\n:::', 'a <b>\n'],
    ['````mermaid  \nx\n```\ny\n````', 'x\n```\ny\n'],
    ['```mermaid\nx\n    ```\n```', 'x\n    ```\n'],
    ['```mermaid\nrunaway', 'runaway'],
  ])('%s', (md, content) => {
    const pre = dom(md).querySelector('pre.mermaid')!
    expect(pre.textContent).toBe(content)
  })

  it.each(['``` mermaid\nx\n```', '~~~mermaid\nx\n~~~'])('%s is ordinary code', (md) => {
    const body = dom(md)
    expect(body.querySelector('pre.mermaid')).toBeNull()
    expect(body.querySelector('.code-block-wrapper code')!.textContent).toBe('x\n')
  })

  it('ends an indented block at a line indented less', () => {
    const body = dom('- ```mermaid\n  a\nb')
    expect(body.querySelector('li pre.mermaid')!.textContent).toBe('a\n')
  })
})

describe('code frame', () => {
  const fence = '```js {2,4-5} title=app.js\n1\n2\n3\n4\n5\n```'

  it('shows label, title, markers and gutter in the page', () => {
    const wrapper = dom(fence).querySelector('.code-block-wrapper')!
    expect(wrapper.querySelector('.code-head .code-lang')!.textContent).toBe('js')
    expect(wrapper.querySelector('.code-head .code-title')!.textContent).toBe('app.js')
    const button = wrapper.querySelector('button.code-copy-btn')!
    expect([button.getAttribute('aria-label'), button.getAttribute('title')]).toEqual(['Copy code', 'Copy code'])
    expect(button.querySelector('.btn-icon') && button.querySelector('.btn-icon-success')).toBeTruthy()
    const markers = [...wrapper.querySelectorAll('.code-body > .code-hl i')]
    expect(markers.map((i) => i.getAttribute('style'))).toEqual(['--n:1', '--n:3', '--n:4'])
    expect(wrapper.querySelector('.code-hl')!.getAttribute('aria-hidden')).toBe('true')
    const gutter = wrapper.querySelector('.code-body > .code-gutter')!
    expect(gutter.textContent!.split(/\s+/)).toEqual(['1', '2', '3', '4', '5'])
    expect(classes(wrapper.querySelector('.code-body > pre > code'))).toContain('hljs')
  })

  it('keeps only label, copy button and code for the server', () => {
    const wrapper = dom(fence, true).querySelector('.code-block-wrapper')!
    expect(wrapper.querySelector('.code-lang')!.textContent).toBe('js')
    expect(wrapper.querySelector('.code-title, .code-hl, .code-gutter')).toBeNull()
    expect(wrapper.querySelector('button.code-copy-btn')).not.toBeNull()
    expect(wrapper.querySelector('code')!.textContent).toBe('1\n2\n3\n4\n5\n')
  })

  it.each([
    ['```\nx\n```', 'text', 1],
    ['```py{9}\nx\ny\n```', 'py', 2],
    ['```sh {9}\n\n```', 'sh', 1],
  ])('label and line count of %j', (md, label, lines) => {
    const wrapper = dom(md).querySelector('.code-block-wrapper')!
    expect(wrapper.querySelector('.code-lang')!.textContent).toBe(label)
    expect(wrapper.querySelectorAll('.code-gutter span')).toHaveLength(lines)
    expect(wrapper.querySelector('.code-hl')).toBeNull()
  })

  it('gives indented code the hljs class but no frame', () => {
    const body = dom('    plain code')
    expect(body.querySelector('.code-block-wrapper')).toBeNull()
    expect(classes(body.querySelector('pre > code'))).toContain('hljs')
  })
})

describe('inline syntaxes', () => {
  it.each([
    ['__u__ and **s**', 'u', 'u'],
    ['**s**', 'strong', 's'],
    ['==m==', 'mark', 'm'],
    ['H~2~O', 'sub', '2'],
    ['x^2^', 'sup', '2'],
    ['~*a*~', 'sub', '*a*'],
    ['~~gone~~', 's', 'gone'],
    ['{color:accent}(a *b*)', 'span[style="color:var(--accent)"] em', 'b'],
    ['{color:#0a0}(a (nested) b)', 'span[style="color:#0a0"]', 'a (nested) b'],
    ['[text]{color=#ff0000}', 'span[style="color:#ff0000"]', 'text'],
    ['[[note]]', 'span.md-tooltip.md-tooltip-marker > span.hint-tooltip', 'note'],
    ['[word **b**]{tooltip= a hint }', 'span.md-tooltip.md-tooltip-text > span.hint-tooltip', 'a hint'],
  ])('%s', (md, selector, text) => {
    expect(dom(md).querySelector(selector)?.textContent).toBe(text)
  })

  it.each([
    ['~~x~ stays', 'sub'],
    ['a ~ b', 'sub'],
    ['^^x', 'sup'],
    ['{color:}(x)', 'span'],
    ['{color:red} (x)', 'span'],
    ['{color:red}(a (b)', 'span'],
    ['[y]{color=red}', 'span'],
    ['[y]{color=#abcd}', 'span'],
    ['[[ ]]', 'span'],
    ['[[a\nb]]', 'span'],
    ['[]{tooltip=x}', 'span'],
    ['[y]{tooltip= }', 'span'],
  ])('%j is text', (md, tag) => {
    expect(dom(md).querySelector(tag)).toBeNull()
  })

  it('gives the tooltip marker its focusable icon', () => {
    const marker = dom('[[hint <b>]]').querySelector('.md-tooltip-marker')!
    expect(marker.getAttribute('tabindex')).toBe('0')
    expect(marker.querySelector('.md-tooltip-icon')!.textContent).toBe('i')
    expect(marker.querySelector('.hint-tooltip')!.textContent).toBe('hint <b>')
  })

  it('turns emoji names and shortcuts into emoji', () => {
    expect(dom(':smile: :-)').textContent!.trim()).toBe('😄 😃')
  })

  it.each([
    ['a shortcut without a colon', 'я <3 это', 'я ❤️ это'],
    ['one in a later paragraph only', 'текст\n\nи 8-) тут', 'текст\n\nи 😎 тут'],
    ['in a table cell and a list', '| a |\n| - |\n| ;) |\n\n- x :+1:', 'a\n\n😉\n\n\nx 👍'],
    ['beside a bare link, never in it', 'https://example.org/:smile: :smile: <3', 'https://example.org/:smile: 😄 ❤️'],
  ])('still finds emoji %s', (_name, md, text) => {
    expect(dom(md).textContent!.trim().replace(/\n\s*/g, '\n')).toBe(text.replace(/\n\s*/g, '\n'))
  })
})

describe('holdsEmoji', () => {
  // The emoji plugin's own test of a text: one expression of every name and shortcut.
  const quote = (s: string) => s.replace(/[.?*+^$[\]\\(){}|-]/g, '\\$&')
  const names = [...Object.keys(emojiNames).map((n) => `:${n}:`), ...Object.values(emojiShortcuts).flat()]
  const pluginTest = new RegExp(names.sort().reverse().map(quote).join('|'))

  it.each([
    'Да выпей же чаю: **жирный**',
    'время 12:30:45',
    ':',
    '',
    ':smile:',
    'a:smile',
    ':a:smile:',
    '::+1:',
    ':-1:',
    ':not_an_emoji:',
    'я <3 это',
    'и 8-) тут',
    ':-)',
    'x;)',
    'https://example.org/x',
  ])('%j as the plugin finds', (text) => {
    expect(holdsEmoji(text)).toBe(pluginTest.test(text))
  })
})

describe('formulas', () => {
  it.each([
    ['$x^2$', 1, false, 'x^2'],
    ['Price $5 and $6', 1, false, '5 and '],
    ['$$a+b$$', 1, true, 'a+b'],
    ['$$ spaced $$', 1, true, ' spaced '],
    ['\\$5 and $6', 0, false, ''],
    ['a $b\\$c$', 1, false, 'b\\$c'],
    ['only $one', 0, false, ''],
  ])('%s', (md, count, display, tex) => {
    const spans = dom(md).querySelectorAll('span.katex-container')
    expect(spans).toHaveLength(count)
    if (count === 0) return
    expect(spans[0].classList.contains('center')).toBe(display)
    expect(spans[0].querySelector('annotation')!.textContent).toBe(tex)
  })

  it('renders a broken formula as KaTeX error text and carries on', () => {
    const body = dom('$\\frac{$ after')
    expect(body.querySelector('.katex-container .katex-error')).not.toBeNull()
    expect(body.textContent).toContain('after')
  })

  it.each([
    ['\\href{https://example.org}{x}', 'a[href="https://example.org"]', true],
    ['\\href{mailto:a@b.c}{x}', 'a[href="mailto:a@b.c"]', true],
    ['\\href{javascript:alert(1)}{x}', 'a', false],
    ['\\url{data:text/html,x}', 'a', false],
    ['\\includegraphics[height=1em]{https://example.org/a.png}', 'img', true],
    ['\\includegraphics[height=1em]{javascript:alert(1)}', 'img', false],
    ['\\htmlClass{big}{x}', '.big', true],
    ['\\htmlData{k=v}{x}', '[data-k="v"]', true],
  ])('trusts %s only for safe addresses', (tex, selector, present) => {
    expect(dom(`$${tex}$`).querySelector(`.katex-container ${selector}`) !== null).toBe(present)
  })
})

describe('checkboxes', () => {
  it('numbers boxes in document order and keeps their text as written', () => {
    const body = dom('- [x] **done** item\n- [ ] open\n\n[X]   para\nsecond line\n\n| a |\n|---|\n| [ ] cell |')
    const boxes = [...body.querySelectorAll('label.checkbox-container')]
    expect(boxes.map((b) => b.querySelector('input')!.getAttribute('data-checkbox-index'))).toEqual(['0', '1', '2', '3'])
    expect(boxes.map((b) => b.querySelector('input')!.hasAttribute('checked'))).toEqual([true, false, true, false])
    expect(boxes.map((b) => b.querySelector('span')!.textContent)).toEqual(['**done** item', 'open', 'para', 'cell'])
    expect(body.textContent).not.toContain('second line')
  })

  it('leaves boxes that do not start the text alone', () => {
    expect(dom('a [x] b').querySelector('input')).toBeNull()
  })
})

describe('footnotes', () => {
  it('lists definitions in first place with the later text, referenced or not', () => {
    const body = dom('Text[^a] and[^b].\n\n[^a]: first\n[^c]: never used *here*\n[^a]: second')
    const items = [...body.querySelectorAll('section.footnotes > ol > li')]
    expect(items.map((li) => li.id)).toEqual(['fn-a', 'fn-c'])
    expect(items[0].textContent).toBe('second ↩')
    expect(items[1].querySelector('em')!.textContent).toBe('here')
    expect(items[0].querySelector('a.footnote-backref')!.getAttribute('href')).toBe('#fnref-a')
    expect(body.querySelector('section.footnotes > hr')).not.toBeNull()
    const refs = [...body.querySelectorAll('sup.footnote-ref > a')]
    expect(refs.map((a) => [a.getAttribute('href'), a.id, a.getAttribute('title'), a.textContent])).toEqual([
      ['#fn-a', 'fnref-a', 'second', '[a]'],
      ['#fn-b', 'fnref-b', '', '[b]'],
    ])
  })

  it('keeps the table through nested renders and empties it between documents', () => {
    const first = dom('::: red Title with [^x]\nbody\n:::\n\n[^x]: defined')
    expect(first.querySelector('.custom-block-title a')!.getAttribute('title')).toBe('defined')
    expect(first.querySelectorAll('section.footnotes li')).toHaveLength(1)
    const second = dom('No notes [^x] here')
    expect(second.querySelector('section.footnotes')).toBeNull()
    expect(second.querySelector('sup a')!.getAttribute('title')).toBe('')
  })

  it('needs a whole line and a non-empty id', () => {
    expect(dom('[^]: x').querySelector('section')).toBeNull()
    expect(dom('[^]').querySelector('sup')).toBeNull()
  })
})

describe('pictures and media', () => {
  it.each([
    ['![cat | 300x200](pic.png)', 'img', { alt: 'cat', width: '300', height: '200', style: 'width:300px;height:200px;' }],
    ['![cat|300](pic.png)', 'img', { alt: 'cat', width: '300', height: null, style: 'width:300px;' }],
    ['![cat |x50 ](pic.png)', 'img', { alt: 'cat', width: null, height: '50' }],
    ['![cat|120x](pic.png)', 'img', { alt: 'cat', width: '120', height: null }],
    ['![a | b](pic.png)', 'img', { alt: 'a | b', width: null }],
    ['![clip](movie.MP4?x=1)', 'video', { alt: 'clip', src: 'movie.MP4?x=1', controls: '', width: null }],
    ['![tune | 10](a.ogg)', 'video', { alt: 'tune', width: null }],
    ['![tune](a.flac)', 'audio', { alt: 'tune', src: 'a.flac' }],
    // A picture, never a document: an SVG's own scripts must not run for its readers.
    ['![logo | 20](pic.SVG?v=2 "Logo")', 'img', { src: 'pic.SVG?v=2', alt: 'logo', width: '20', title: 'Logo' }],
  ])('%s', (md, tag, attrs) => {
    const el = dom(md).querySelector('p > *')!
    expect(el.tagName.toLowerCase()).toBe(tag)
    for (const [name, value] of Object.entries(attrs)) expect(el.getAttribute(name)).toBe(value)
  })
})

describe('internal links', () => {
  const uuid = '0f8fad5b-d9cb-469f-a165-70867728950e'
  it.each([
    ['#1234567890123456', '1234567890123456'],
    ['see (#12345678901234567890)', '12345678901234567890'],
    [`#local-${uuid}`, `local-${uuid}`],
    [`x #local-${uuid}tail`, `local-${uuid}`],
  ])('%s', (md, id) => {
    const a = dom(md).querySelector('a.internal-link')!
    expect(a.getAttribute('href')).toBe(`/dashboard/docs/${id}`)
    expect(a.getAttribute('data-internal-link')).toBe(id)
    expect(a.textContent).toBe(`#${id}`)
  })

  it.each([
    '#12345678901234',
    '#123456789012345678901',
    'a#1234567890123456',
    '_#1234567890123456',
    '##1234567890123456',
    '&#1234567890123456',
    `#local-${uuid.toUpperCase()}`,
  ])('%s stays text', (md) => {
    expect(dom(md).querySelector('a.internal-link')).toBeNull()
  })

  it('shows the resolved name, escaped, and the id when there is none', () => {
    const names: Record<string, string> = { '1234567890123456': 'Plan <b>' }
    const body = dom('#1234567890123456 #6543210987654321', false, (id) => names[id])
    expect([...body.querySelectorAll('a')].map((a) => a.textContent)).toEqual(['#Plan <b>', '#6543210987654321'])
  })
})

describe('headings and source lines', () => {
  it('gives headings ids, tab index and a hidden anchor before the text', () => {
    const h = dom('text\n\n## Hello World').querySelector('h2')!
    expect([h.id, h.getAttribute('tabindex'), h.getAttribute('data-source-line')]).toEqual(['hello-world', '-1', '2'])
    const a = h.firstElementChild!
    expect([a.className, a.getAttribute('aria-hidden'), a.textContent]).toEqual(['header-anchor', 'true', '#'])
    expect(h.textContent).toBe('# Hello World')
  })

  it('gives repeated titles the ids the anchor plugin gives them', () => {
    const md = '# a\n\n# a\n\n# a-1\n\n# a\n\n## A `b`\n\n# a b\n\n# \n\n#  \n\n# a-2'
    const plugin = markdownit().use(anchor, { level: [1, 2, 3, 4, 5, 6] })
    const ids = (html: string) => [...html.matchAll(/<h\d id="([^"]*)"/g)].map((m) => m[1])
    expect(ids(renderMarkdown(md))).toEqual(ids(plugin.render(md)))
    expect(ids(renderMarkdown(md))).toEqual(['a', 'a-1', 'a-1-1', 'a-2', 'a-b', 'a-b-1', '', '-1', 'a-2-1'])
  })

  it('marks markdown-it blocks but not the own block syntaxes', () => {
    const body = dom('para\n\n> quote\n\n| a |\n|---|\n| b |\n\n::: green\nin\n:::\n\n```mermaid\nx\n```\n\n```\ncode\n```')
    expect(body.querySelector(':scope > p')!.getAttribute('data-source-line')).toBe('0')
    expect(body.querySelector('blockquote')!.getAttribute('data-source-line')).toBe('2')
    expect(body.querySelector('table')!.getAttribute('data-source-line')).toBe('4')
    expect(body.querySelector('tbody tr')!.getAttribute('data-source-line')).toBe('6')
    expect(body.querySelector('.custom-block-content p')!.getAttribute('data-source-line')).toBe('9')
    for (const el of body.querySelectorAll('.custom-block, pre, .code-block-wrapper, code')) {
      expect(el.hasAttribute('data-source-line')).toBe(false)
    }
  })
})

describe('competing syntaxes', () => {
  it.each([
    ['[[note]]', 'span.md-tooltip-marker', 'a'],
    ['[red]{color=#f00}', 'span[style]', 'span.md-tooltip'],
    ['$a ~b~ c$', '.katex-container', 'sub'],
    ['`$x$`', 'code', '.katex-container'],
    ['~~a~~ ~b~', 's + sub, s ~ sub', 'sub sub'],
    ['[^1] not a link', 'sup.footnote-ref', 'a[href="1"]'],
    ['```mermaid\nx\n```', 'pre.mermaid', '.code-block-wrapper'],
  ])('%s', (md, wins, loses) => {
    const body = dom(md)
    expect(body.querySelector(wins)).not.toBeNull()
    expect(body.querySelector(loses)).toBeNull()
  })
})
