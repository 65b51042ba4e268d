import { describe, expect, it } from 'vitest'
import {
  blockChange,
  constructChange,
  continueList,
  insideFence,
  pastedChange,
  runCommand,
  shiftIndent,
  TABLE_TEMPLATE,
  toggleHeading,
  toggleLinePrefix,
  toggleNumbering,
  wrapSelection,
  type TextChange,
} from './commands'

/** Text with the selection written in it: "[" and "]" around a range, "|" for a cursor. */
function parse(marked: string): { text: string; start: number; end: number } {
  const cursor = marked.indexOf('|')
  if (cursor >= 0) return { text: marked.replace('|', ''), start: cursor, end: cursor }
  const start = marked.indexOf('[')
  const end = marked.indexOf(']') - 1
  return { text: marked.replace('[', '').replace(']', ''), start, end }
}
function show(change: TextChange | null): string | null {
  if (!change) return null
  const { text, start, end } = change
  if (start === end) return text.slice(0, start) + '|' + text.slice(start)
  return text.slice(0, start) + '[' + text.slice(start, end) + ']' + text.slice(end)
}

describe('the command table', () => {
  it.each([
    ['bold', 'a [  word ] b', 'a   **[word]**  b'],
    ['bold', 'x|y', 'x**[жирный]**y'],
    ['bold', '**[w]**', '[w]'],
    ['italic', '**[x]**', '***[x]***'],
    ['italic', '*[x]*', '[x]'],
    ['code', 'a [b] c', 'a `[b]` c'],
    ['code', '|', '`[код]`'],
    ['code', '[a\nb]', '```\n[a\nb]\n```'],
    ['link', 'see [site] now', 'see [site]([url]) now'],
    ['link', '|', '[текст]([url])'],
    ['h1', 'Ti|tle', '# Ti|tle'],
    ['h2', '# Ti|tle', '## Ti|tle'],
    ['h2', '## Ti|tle', 'Ti|tle'],
    ['h3', '#|# x', '### |x'],
    ['quote', 'a|', '> a|'],
    ['list', '[a\n\nb]', '[- a\n\n- b]'],
    ['list', '[- a\n- b]', '[a\nb]'],
    ['tasks', 'x|', '- [ ] x|'],
    ['numbered', '[a\n\nb\n]c', '[1. a\n\n2. b]\nc'],
    ['numbered', '[1. a\n2. b]', '[a\nb]'],
  ] as const)('%s on %j gives %j', (name, before, after) => {
    const { text, start, end } = parse(before)
    expect(show(runCommand(name, text, start, end))).toBe(after)
  })

  it('a bold selection of blanks only is wrapped as it is', () => {
    expect(show(wrapSelection('a  b', 1, 3, '**', '**', 'ж'))).toBe('a**[  ]**b')
  })

  it('a heading command keeps the cursor within its line', () => {
    expect(show(toggleHeading('# a\nb', 1, 1, 1))).toBe('|a\nb')
  })
})

describe('list continuation, prefixes and indentation', () => {
  it.each([
    ['  3) [x] done|', '  3) [x] done\n  4) [ ] |'],
    ['- one|', '- one\n- |'],
    ['* a|b', '* a\n* |b'],
    ['- |', '|'],
    ['x\n- [ ] |\ny', 'x\n|\ny'],
    ['-| a', null],
    ['plain|', null],
    ['-|', null],
  ])('Enter on %j', (before, after) => {
    const { text, start, end } = parse(before)
    expect(show(continueList(text, start, end))).toBe(after)
  })

  it('indents and outdents the selected lines', () => {
    expect(show(shiftIndent('a\n b', 0, 4, 1))).toBe('[  a\n   b]')
    expect(show(shiftIndent(' b', 1, 1, -1))).toBe('[b]')
    expect(show(shiftIndent('    b', 0, 0, -1))).toBe('[  b]')
  })

  it('a selection ending after a line break leaves the next line alone', () => {
    expect(show(toggleLinePrefix('a\nb', 0, 2, '> '))).toBe('[> a]\nb')
    expect(show(toggleNumbering('a\nb', 0, 2))).toBe('[1. a]\nb')
  })
})

describe('pastes and blocks', () => {
  it('finds fences by an odd count of fence lines', () => {
    expect(insideFence('```js\ncode')).toBe(true)
    expect(insideFence('```\nx\n```\n')).toBe(false)
    expect(insideFence('   ~~~\n')).toBe(true)
    expect(insideFence('    ```\n')).toBe(false)
  })

  it.each([
    ['text|', '| a |', 'text\n\n| a ||'],
    ['text\n|', '| a |', 'text\n\n| a ||'],
    ['|after', '| a |', '| a ||\n\nafter'],
    ['x|y', 'plain', 'xplain|y'],
  ])('pasting a table sets it off: %j', (before, md, after) => {
    const { text, start, end } = parse(before)
    expect(show(pastedChange(text, start, end, md))).toBe(after)
  })

  it.each([
    ['|', 'B', 'B\n|'],
    ['a|', 'B', 'a\n\nB\n|'],
    ['a\n|', 'B', 'a\n\nB\n|'],
    ['a\n\n|', 'B', 'a\n\nB\n|'],
    ['a|b', 'B', 'a\n\nB\n\n|b'],
    ['a|\nb', 'B', 'a\n\nB\n|\nb'],
    ['a|\n\nb', 'B', 'a\n\nB|\n\nb'],
  ])('a block inserted at %j', (before, block, after) => {
    const { text, start, end } = parse(before)
    expect(show(blockChange(text, start, end, block))).toBe(after)
  })
})

describe('constructs', () => {
  it('a formula wraps the trimmed one-line selection and remembers it for a cancel', () => {
    const made = constructChange('formula', 'a  b+c ', 1, 7)
    expect(made.change.text).toBe('a$b+c$')
    expect(made.change.start).toBe(1)
    expect(made.fresh).toEqual({ from: 1, to: 6, replaced: '  b+c ' })
    expect(constructChange('formula', '', 0, 0).change.text).toBe('$x$')
  })

  it.each([
    ['', 0, TABLE_TEMPLATE],
    ['a', 1, 'a\n\n' + TABLE_TEMPLATE],
    ['a\n', 2, 'a\n\n' + TABLE_TEMPLATE],
    ['a\n\n', 3, 'a\n\n' + TABLE_TEMPLATE],
    ['ab', 1, 'a\n\n' + TABLE_TEMPLATE + '\n\nb'],
    ['a\nb', 1, 'a\n\n' + TABLE_TEMPLATE + '\nb'],
  ])('a table in %j at %i', (text, at, result) => {
    const made = constructChange('table', text, at, at)
    expect(made.change.text).toBe(result)
    expect(made.change.text.slice(made.construct.from, made.construct.to)).toBe(TABLE_TEMPLATE)
    // The cancel range takes out exactly what was inserted.
    const { from, to } = made.fresh
    expect(made.change.text.slice(0, from) + made.change.text.slice(to)).toBe(text)
  })

  it('the table template lines are padded to one width', () => {
    const widths = TABLE_TEMPLATE.split('\n').map((l) => l.length)
    expect(new Set(widths).size).toBe(1)
  })

  it('a diagram puts the cursor at its start', () => {
    const made = constructChange('diagram', 'x', 1, 1)
    expect(made.change.text).toBe('x\n\n```mermaid\nflowchart LR\n  A[Начало] --> B[Конец]\n```')
    expect(made.change.start).toBe(3)
  })

  it('code encloses the selection without its last line break', () => {
    expect(show(constructChange('code', 'a\nb\n', 0, 4).change)).toBe('```\na\nb|\n```\n')
    expect(show(constructChange('code', 'xay', 1, 2).change)).toBe('x\n```\na|\n```\ny')
  })

  it('a block formula and a multi-line formula are display formulas', () => {
    expect(constructChange('block', 'a', 1, 1).change.text).toBe('a\n$$\nx\n$$')
    expect(constructChange('formula', ' p\nq ', 0, 5).change.text).toBe('$$\np\nq\n$$')
  })
})
