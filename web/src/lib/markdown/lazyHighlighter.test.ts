import fullBuild from 'highlight.js'
import { describe, expect, it, vi } from 'vitest'
import { LANGUAGE_ALIASES } from './highlightLanguages'
import { createHighlighter } from './lazyHighlighter'

const HTML = '<p class="a">x</p>\n<script>const a = 1 + f("s")</script>\n<style>p { color: red }</style>'

describe('highlighter built on first use', () => {
  it('knows every language and alias of the installed highlight.js, in its order', () => {
    const full = fullBuild.listLanguages().map((name) => [name, fullBuild.getLanguage(name)!.aliases ?? []])
    expect(Object.entries(LANGUAGE_ALIASES)).toEqual(full)
    expect(createHighlighter().listLanguages()).toEqual(fullBuild.listLanguages())
  })

  it.each([
    ['def f(x):\n    return x + 1', 'python'],
    ['const a = () => 1', 'js'],
    ['const a: number = 1', 'TS'],
    [HTML, 'html'],
    ['<?php echo "x"; ?>\n<b>bold</b>', 'php-template'],
    ['# Title\n\n```js\nlet a = 1\n```\n<b>x</b>', 'markdown'],
    ['square = (x) -> x * x', 'ls'],
    ['let x = 1 in x', 'ml'],
    ['{{#if a}}<b>{{name}}</b>{{/if}}', 'handlebars'],
    ['SELECT 1', 'no-such-language'],
  ])('highlights %j as %s the way the full build does', (code, language) => {
    const lazy = createHighlighter()
    expect(lazy.getLanguage(language)?.name).toBe(fullBuild.getLanguage(language)?.name)
    if (!fullBuild.getLanguage(language)) return
    expect(lazy.highlight(code, { language, ignoreIllegals: true }).value).toBe(fullBuild.highlight(code, { language, ignoreIllegals: true }).value)
  })

  it('detects and names as the full build does, whatever was named before', () => {
    const lazy = createHighlighter()
    lazy.highlight('x = 1', { language: 'sql' })
    // Two languages claim each of these aliases; the one named first must not keep it.
    const contested = ['ls', 'ml']
    for (const alias of contested) lazy.getLanguage(alias)
    for (const code of ['x = 1', 'SELECT name FROM notes;', HTML, 'fn main() { println!("x"); }', 'a: 1\nb: [2]']) {
      const expected = fullBuild.highlightAuto(code)
      const found = lazy.highlightAuto(code)
      expect([found.language, found.value], code).toEqual([expected.language, expected.value])
    }
    for (const alias of contested) expect(lazy.getLanguage(alias)?.name, alias).toBe(fullBuild.getLanguage(alias)?.name)
  })

  it('builds only the grammars a fence asks for', () => {
    const lazy = createHighlighter()
    const register = vi.spyOn(lazy, 'registerLanguage')
    lazy.highlight(HTML, { language: 'html' })
    lazy.getLanguage('py')
    expect(register.mock.calls.map(([name]) => name).sort()).toEqual(['css', 'graphql', 'javascript', 'python', 'xml'])
  })
})
