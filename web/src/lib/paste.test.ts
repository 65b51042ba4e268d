import { describe, expect, it, vi } from 'vitest'
import { pasteToMarkdown } from './paste'
import { renderMarkdown } from './markdown/renderMarkdown'

describe('pasteToMarkdown', () => {
  it('makes spreadsheet cells a table without looking at the HTML', () => {
    const html = '<table><tr><td><b>ignored</b></td></tr></table>'
    expect(pasteToMarkdown(html, 'Имя\tЧисло\nа\t1\n')).toBe(['| Имя | Число |', '| --- | ----- |', '| а   | 1     |'].join('\n'))
    expect(pasteToMarkdown('', 'one\trow')).toBeUndefined()
  })

  it.each([
    ['only spans and paragraphs', '<p><span>Hello</span> world</p>', 'Hello world'],
    ['normal-weight bold wrapper alone', '<b style="font-weight: normal;"><span>x</span></b>', 'x'],
    ['no HTML', '', 'plain'],
    ['a link without an address', '<a name="x">a</a>', 'a'],
  ])('leaves %s to the plain text', (_name, html, plain) => {
    expect(pasteToMarkdown(html, plain)).toBeUndefined()
  })

  it('answers nothing when the result is the plain text itself', () => {
    expect(pasteToMarkdown('<p><em>x</em></p>', '*x*')).toBeUndefined()
    expect(pasteToMarkdown('<ul><li>item</li></ul>', '  - item  ')).toBeUndefined()
  })

  it('converts a document wrapped in a normal-weight b without bolding it', () => {
    const html =
      '<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-1">' +
      '<h2>Title</h2><p>Some <strong>bold</strong> and <i>italic</i> text</p>' +
      '<ul><li>one</li><li>two</li></ul></b>'
    expect(pasteToMarkdown(html, 'Title Some bold')).toBe('## Title\n\nSome **bold** and *italic* text\n\n- one\n- two')
  })

  it('converts an office table: rows from every section, colspan padding, bold header unwrapped', () => {
    const html =
      '<table><thead><tr><th><b>Name</b></th><th><strong>Sum</strong> <em>x</em></th><th>C</th></tr></thead>' +
      '<tbody><tr><td colspan="2">wide<br>cell</td><td>a|b</td></tr><tr><td></td><td> </td><td></td></tr>' +
      '<tr><td colspan="x">1</td><td>2</td><td>3</td></tr></tbody></table>'
    expect(pasteToMarkdown(html, 'Name Sum')).toBe(
      [
        '| Name      | **Sum** *x* | C    |',
        '| --------- | ----------- | ---- |',
        '| wide cell |             | a\\|b |',
        '| 1         | 2           | 3    |',
      ].join('\n'),
    )
  })

  it('drops embedded pictures and keeps web ones', () => {
    const html = '<p>a <img src="data:image/png;base64,AAAA"> <img src="https://e.org/p.png" alt="p"></p>'
    expect(pasteToMarkdown(html, 'a')).toBe('a  ![p](https://e.org/p.png)')
  })

  it('writes struck text so that the renderer strikes it through', () => {
    const md = pasteToMarkdown('<p><strong>x</strong> <del>gone</del> <s>old</s></p>', 'x gone old')!
    expect(md).toBe('**x** ~~gone~~ ~~old~~')
    const html = renderMarkdown(md)
    expect(html).toContain('<s>gone</s>')
    expect(html).not.toContain('<sub>')
  })

  it('removes comments, styles, scripts and titles and tidies the result', () => {
    const html =
      '<html><head><title>T</title><style>p{}</style></head><body><!-- <h1>no</h1> -->' +
      '<script>window.__pasted = 1</script><ol><li>a</li></ol><p>b   </p><br><br><br><p>c</p>' +
      '<blockquote>q</blockquote></body></html>'
    const md = pasteToMarkdown(html, 'a b c')!
    expect(md).toBe('1. a\n\nb\n\nc\n\n> q')
    expect((window as unknown as { __pasted?: number }).__pasted).toBeUndefined()
  })

  it('never loads what the pasted HTML names', () => {
    const created = vi.spyOn(document, 'createElement')
    pasteToMarkdown('<h1>x</h1><img src="https://e.org/track.png" onerror="window.__pasted = 2">', 'x')
    expect(created.mock.calls.some(([tag]) => tag === 'img')).toBe(false)
    expect((window as unknown as { __pasted?: number }).__pasted).toBeUndefined()
    created.mockRestore()
  })

  it('converts HTML up to 2,000,000 characters and no more', () => {
    const pad = (n: number) => '<h1>x</h1>' + ' '.repeat(n - 10)
    expect(pasteToMarkdown(pad(2_000_000), 'y')).toBe('# x')
    expect(pasteToMarkdown(pad(2_000_001), 'y')).toBeUndefined()
  })
})
