// The editing commands of a note: each takes the whole text and the selection and answers the
// whole new text with the selection to set. The editor turns that into one minimal change.

export interface TextChange {
  text: string
  start: number
  end: number
}

export type CommandName = 'h1' | 'h2' | 'h3' | 'bold' | 'italic' | 'code' | 'link' | 'quote' | 'list' | 'tasks' | 'numbered'

const lineStartOf = (text: string, pos: number) => text.lastIndexOf('\n', pos - 1) + 1
function lineEndOf(text: string, pos: number): number {
  const i = text.indexOf('\n', pos)
  return i < 0 ? text.length : i
}
const isBlank = (c: string | undefined) => c !== undefined && /\s/.test(c)

export function toggleHeading(text: string, start: number, end: number, level: number): TextChange {
  const from = lineStartOf(text, start)
  const to = lineEndOf(text, start)
  const line = text.slice(from, to)
  const marker = '#'.repeat(level) + ' '
  const old = /^#{1,6}(?:[ \t]+|$)/.exec(line)?.[0] ?? ''
  const next = line.startsWith(marker) ? line.slice(marker.length) : marker + line.slice(old.length)
  const removed = line.startsWith(marker) ? marker.length : old.length
  const added = line.startsWith(marker) ? 0 : marker.length
  const newTo = from + next.length
  const map = (p: number) => {
    if (p > to) return p + next.length - line.length
    // A cursor inside the old marker goes to the start of the text.
    return Math.min(newTo, from + added + Math.max(0, p - from - removed))
  }
  return { text: text.slice(0, from) + next + text.slice(to), start: map(start), end: map(end) }
}

export function wrapSelection(text: string, start: number, end: number, open: string, close: string, placeholder: string): TextChange {
  let s = start
  let e = end
  const oneLine = !open.includes('\n') && !close.includes('\n')
  if (oneLine && text.slice(s, e).trim() !== '') {
    while (s < e && isBlank(text[s])) s++
    while (e > s && isBlank(text[e - 1])) e--
  }
  const marked = text.slice(s - open.length, s) === open && text.slice(e, e + close.length) === close && s >= open.length
  // A single "*" right inside "**" belongs to the bold marks, not to an italic pair.
  const partOfLonger = open.length === 1 && text[s - open.length - 1] === open
  if (marked && !partOfLonger) {
    const next = text.slice(0, s - open.length) + text.slice(s, e) + text.slice(e + close.length)
    return { text: next, start: s - open.length, end: e - open.length }
  }
  const inner = s < e ? text.slice(s, e) : placeholder
  const next = text.slice(0, s) + open + inner + close + text.slice(e)
  return { text: next, start: s + open.length, end: s + open.length + inner.length }
}

/** The whole lines a selection covers; a selection ending right after a line break leaves that line out. */
function selectedLines(text: string, start: number, end: number): { from: number; to: number; lines: string[] } {
  const last = end > start && text[end - 1] === '\n' ? end - 1 : end
  const from = lineStartOf(text, start)
  const to = lineEndOf(text, Math.max(last, from))
  return { from, to, lines: text.slice(from, to).split('\n') }
}

function replaceLines(text: string, start: number, end: number, from: number, to: number, lines: string[]): TextChange {
  const block = lines.join('\n')
  const next = text.slice(0, from) + block + text.slice(to)
  if (start === end) return { text: next, start: from + block.length, end: from + block.length }
  return { text: next, start: from, end: from + block.length }
}

export function toggleLinePrefix(text: string, start: number, end: number, prefix: string): TextChange {
  const { from, to, lines } = selectedLines(text, start, end)
  const filled = lines.filter((l) => l.trim() !== '')
  const many = lines.length > 1
  const remove = filled.length > 0 && filled.every((l) => l.startsWith(prefix))
  const changed = lines.map((l) => {
    if (remove) return l.startsWith(prefix) ? l.slice(prefix.length) : l
    return many && l.trim() === '' ? l : prefix + l
  })
  return replaceLines(text, start, end, from, to, changed)
}

const NUMBER = /^\d+\.[ \t]/

export function toggleNumbering(text: string, start: number, end: number): TextChange {
  const { from, to, lines } = selectedLines(text, start, end)
  const filled = lines.filter((l) => l.trim() !== '')
  const many = lines.length > 1
  let changed: string[]
  if (filled.length > 0 && filled.every((l) => NUMBER.test(l))) changed = lines.map((l) => l.replace(NUMBER, ''))
  else {
    let n = 0
    changed = lines.map((l) => (many && l.trim() === '' ? l : `${++n}. ${l}`))
  }
  return replaceLines(text, start, end, from, to, changed)
}

export function shiftIndent(text: string, start: number, end: number, direction: 1 | -1): TextChange {
  const { from, to, lines } = selectedLines(text, start, end)
  const changed = lines.map((l) => (direction > 0 ? '  ' + l : l.replace(/^[ \t]{1,2}/, '')))
  const block = changed.join('\n')
  return { text: text.slice(0, from) + block + text.slice(to), start: from, end: from + block.length }
}

const LIST_MARK = /^([ \t]*)([-*+]|(\d+)([.)]))([ \t]+)(\[[ xX]\](?:[ \t]+|$))?/

/** Enter on a list item: the next item, or the end of the list on an empty one; null when not on an item. */
export function continueList(text: string, start: number, end: number): TextChange | null {
  if (start !== end) return null
  const from = lineStartOf(text, start)
  const to = lineEndOf(text, start)
  const line = text.slice(from, to)
  const m = LIST_MARK.exec(line)
  if (!m || start < from + m[0].length) return null
  if (line.slice(m[0].length).trim() === '') {
    return { text: text.slice(0, from) + text.slice(to), start: from, end: from }
  }
  const bullet = m[3] !== undefined ? `${Number(m[3]) + 1}${m[4]}` : m[2]
  const insert = `\n${m[1]}${bullet} ${m[6] ? '[ ] ' : ''}`
  const pos = start + insert.length
  return { text: text.slice(0, start) + insert + text.slice(start), start: pos, end: pos }
}

export function insertTwoBlanks(text: string, start: number, end: number): TextChange {
  return { text: text.slice(0, start) + '  ' + text.slice(end), start: start + 2, end: start + 2 }
}

/** Runs one command of the toolbar and the shortcuts by its name. */
export function runCommand(name: CommandName, text: string, start: number, end: number): TextChange {
  switch (name) {
    case 'h1':
      return toggleHeading(text, start, end, 1)
    case 'h2':
      return toggleHeading(text, start, end, 2)
    case 'h3':
      return toggleHeading(text, start, end, 3)
    case 'bold':
      return wrapSelection(text, start, end, '**', '**', 'жирный')
    case 'italic':
      return wrapSelection(text, start, end, '*', '*', 'курсив')
    case 'code':
      return text.slice(start, end).includes('\n') ? wrapSelection(text, start, end, '```\n', '\n```', '') : wrapSelection(text, start, end, '`', '`', 'код')
    case 'link': {
      const inner = start < end ? text.slice(start, end) : 'текст'
      const next = text.slice(0, start) + '[' + inner + '](url)' + text.slice(end)
      const url = start + 1 + inner.length + 2
      return { text: next, start: url, end: url + 3 }
    }
    case 'quote':
      return toggleLinePrefix(text, start, end, '> ')
    case 'list':
      return toggleLinePrefix(text, start, end, '- ')
    case 'tasks':
      return toggleLinePrefix(text, start, end, '- [ ] ')
    case 'numbered':
      return toggleNumbering(text, start, end)
  }
}

/** The cursor is inside a code fence: an odd number of fence lines stand before it. */
export function insideFence(before: string): boolean {
  let count = 0
  for (const line of before.split('\n')) if (/^ {0,3}(```|~~~)/.test(line)) count++
  return count % 2 === 1
}

function missingBreaks(side: string, wanted: number, atEnd: boolean): string {
  const run = atEnd ? /\n*$/.exec(side)![0].length : /^\n*/.exec(side)![0].length
  return '\n'.repeat(Math.max(0, wanted - run))
}

/** Pasted Markdown over the selection; a table is set off by blank lines from text around it. */
export function pastedChange(text: string, start: number, end: number, markdown: string): TextChange {
  const before = text.slice(0, start)
  const after = text.slice(end)
  let lead = ''
  let tail = ''
  if (markdown.startsWith('|')) {
    if (before.trim() !== '') lead = missingBreaks(before, 2, true)
    if (after.trim() !== '') tail = missingBreaks(after, 2, false)
  }
  const inserted = lead + markdown
  return { text: before + inserted + tail + after, start: start + inserted.length, end: start + inserted.length }
}

/** A block of Markdown over the selection, set off by blank lines; the cursor after all of it. */
export function blockChange(text: string, start: number, end: number, block: string): TextChange {
  const before = text.slice(0, start)
  const after = text.slice(end)
  let lead = '\n\n'
  if (before === '' || /\n[ \t]*\n$/.test(before)) lead = ''
  else if (before.endsWith('\n')) lead = '\n'
  let tail = '\n\n'
  if (after === '') tail = '\n'
  else if (/^\n[ \t]*\n/.test(after) || /^\n[ \t]*$/.test(after)) tail = ''
  else if (after.startsWith('\n')) tail = '\n'
  const inserted = lead + block + tail
  return { text: before + inserted + after, start: start + inserted.length, end: start + inserted.length }
}

export type ConstructKind = 'formula' | 'block' | 'code' | 'table' | 'diagram'

export const TABLE_TEMPLATE = [
  '| Колонка 1 | Колонка 2 | Колонка 3 |',
  '| --------- | --------- | --------- |',
  '|           |           |           |',
  '|           |           |           |',
].join('\n')

export const DIAGRAM_TEMPLATE = ['```mermaid', 'flowchart LR', '  A[Начало] --> B[Конец]', '```'].join('\n')

/** A construct's insertion: the change, where the construct itself sits, and the range a cancel would undo. */
export interface ConstructChange {
  change: TextChange
  construct: { from: number; to: number }
  fresh: { from: number; to: number; replaced: string }
}

function standAlone(text: string, pos: number, body: string): ConstructChange {
  let lead = '\n\n'
  if (pos === 0) lead = ''
  else if (text[pos - 1] === '\n') lead = pos >= 2 && text[pos - 2] !== '\n' ? '\n' : ''
  const tail = pos < text.length && text[pos] !== '\n' ? '\n\n' : ''
  const inserted = lead + body + tail
  const from = pos + lead.length
  const next = text.slice(0, pos) + inserted + text.slice(pos)
  return {
    change: { text: next, start: pos + inserted.length, end: pos + inserted.length },
    construct: { from, to: from + body.length },
    fresh: { from: pos, to: pos + inserted.length, replaced: '' },
  }
}

function enclosed(text: string, start: number, end: number, open: string, inner: string, close: string): ConstructChange {
  const lead = start > 0 && text[start - 1] !== '\n' ? '\n' : ''
  const tail = end < text.length && text[end] !== '\n' ? '\n' : ''
  const body = open + inner + close
  const inserted = lead + body + tail
  const from = start + lead.length
  return {
    change: { text: text.slice(0, start) + inserted + text.slice(end), start: from + open.length + inner.length, end: from + open.length + inner.length },
    construct: { from, to: from + body.length },
    fresh: { from: start, to: start + inserted.length, replaced: text.slice(start, end) },
  }
}

/** The text change of inserting a construct; the caller adds focus requests and panels. */
export function constructChange(kind: ConstructKind, text: string, start: number, end: number): ConstructChange {
  const selected = text.slice(start, end)
  if (kind === 'formula' && !selected.includes('\n')) {
    const body = '$' + (selected.trim() || 'x') + '$'
    return {
      change: { text: text.slice(0, start) + body + text.slice(end), start, end: start },
      construct: { from: start, to: start + body.length },
      fresh: { from: start, to: start + body.length, replaced: selected },
    }
  }
  if (kind === 'table') return standAlone(text, end, TABLE_TEMPLATE)
  if (kind === 'diagram') {
    const made = standAlone(text, end, DIAGRAM_TEMPLATE)
    made.change.start = made.change.end = made.construct.from
    return made
  }
  if (kind === 'code') {
    const inner = selected.endsWith('\n') ? selected.slice(0, -1) : selected
    return enclosed(text, start, selected.endsWith('\n') ? end - 1 : end, '```\n', inner, '\n```')
  }
  const made = enclosed(text, start, end, '$$\n', selected.trim() || 'x', '\n$$')
  made.change.start = made.change.end = made.construct.from
  return made
}
