import { ensureSyntaxTree } from '@codemirror/language'
import { EditorState, type ChangeSpec } from '@codemirror/state'
import { IterMode, Tree, type SyntaxNode } from '@lezer/common'
import { describe, expect, it, vi } from 'vitest'
import { noteMarkdown } from './noteLanguage'

const language = noteMarkdown()

/** Every node of the tree as name and range, nested as the tree nests them. */
function shape(tree: Tree): string {
  const out: string[] = []
  tree.iterate({
    enter: (n) => void out.push(`${n.name}[${n.from},${n.to}](`),
    leave: () => void out.push(')'),
  })
  return out.join('')
}

/** The tree of the whole text, parsed on from the state's last one. */
const whole = (state: EditorState) => ensureSyntaxTree(state, state.doc.length, 60_000)!

/**
 * Runs `work` with the editor's parse budgets never running out: where a budget cuts a parse
 * decides how the tree's groups fall, and a loaded machine would cut it anywhere. With `cutAfter`,
 * the clock jumps past every budget once it has been read that many times.
 */
function onClock<T>(work: () => T, cutAfter = Infinity): T {
  const start = Date.now()
  let reads = 0
  const clock = vi.spyOn(Date, 'now').mockImplementation(() => (++reads > cutAfter ? start + 3_600_000 : start))
  try {
    return work()
  } finally {
    clock.mockRestore()
  }
}

const parsed = (doc: string, cutAfter = Infinity) => {
  const state = onClock(() => EditorState.create({ doc, extensions: language }), cutAfter)
  onClock(() => whole(state))
  return state
}

/** The state after `changes`, its whole text parsed on from the tree before them. */
function reparsed(before: EditorState, changes: ChangeSpec): EditorState {
  return onClock(() => {
    const after = before.update({ changes }).state
    whole(after)
    return after
  })
}

const fresh = (doc: string) => language.language.parser.parse(doc)

const LIST = Array.from({ length: 60 }, (_, i) => (i % 5 === 4 ? `  - вложенный ${i}` : i % 7 === 3 ? `- [ ] задача ${i}` : `- пункт ${i} со *словом*`)).join(
  '\n',
)

// The editor reuses the tree before a change only when that holds 128 characters or more.
const NOTE = [
  '# Заголовок',
  ...Array.from({ length: 4 }, (_, i) => `## Раздел ${i}: строка, которой хватает, чтобы дерево до правки пошло в дело`),
  'текст абзаца',
  'a | b',
  '--|--',
  '1 | 2',
  'абзац над строкой',
  'ещё строка',
  '> цитата',
  'ленивое продолжение',
  '1. один',
  '2. два',
  '   продолжение',
  '```js',
  'const x = 1',
  '```',
  'Setext кандидат',
  'последний',
  '- пункт',
  '  абзац пункта',
  '- пункт два',
  '',
  'после пустой',
  '    код',
].join('\n')

/** The start and the end of the line that holds `text`. */
const startOf = (doc: string, text: string) => {
  const at = doc.indexOf(text)
  if (at < 0) throw new Error(`no ${text}`)
  return doc.lastIndexOf('\n', at - 1) + 1
}
const endOf = (doc: string, text: string) => {
  const end = doc.indexOf('\n', startOf(doc, text))
  return end < 0 ? doc.length : end
}

describe('the note language parses a change as a whole parse does', () => {
  // [what, the text, the change]: changes that move where blocks above them end.
  const cases: Array<[string, string, (doc: string) => ChangeSpec]> = [
    ['a key in the middle of a list', LIST, (d) => ({ from: endOf(d, 'пункт 30 '), insert: 'ж' })],
    ['a new item', LIST, (d) => ({ from: endOf(d, 'пункт 30 '), insert: '\n- новый' })],
    ['an item turned into a paragraph line', LIST, (d) => ({ from: startOf(d, 'пункт 30 '), to: startOf(d, 'пункт 30 ') + 2 })],
    ['a nested item outdented', LIST, (d) => ({ from: startOf(d, 'вложенный 29'), to: startOf(d, 'вложенный 29') + 2 })],
    ['a task ticked', LIST, (d) => ({ from: startOf(d, 'задача 31') + 3, to: startOf(d, 'задача 31') + 4, insert: 'x' })],
    ['a blank line between items', LIST, (d) => ({ from: endOf(d, 'пункт 30 '), insert: '\n' })],
    ['a blank line removed', NOTE, (d) => ({ from: endOf(d, 'пункт два'), to: endOf(d, 'пункт два') + 1 })],
    ['an underline under a paragraph', NOTE, (d) => ({ from: endOf(d, 'ещё строка'), insert: '\n===' })],
    ['an underline typed at the start of a line', NOTE, (d) => ({ from: startOf(d, '> цитата'), insert: '===\n' })],
    ['a line typed to continue the paragraph above', NOTE, (d) => ({ from: startOf(d, '> цитата'), insert: 'и ещё\n' })],
    ['an underline under two lines', NOTE, (d) => ({ from: endOf(d, 'последний'), insert: '\n---' })],
    ["a table's delimiter row broken", NOTE, (d) => ({ from: startOf(d, '--|--'), to: startOf(d, '--|--') + 2, insert: 'xx' })],
    ['a delimiter row under a paragraph line', NOTE, (d) => ({ from: endOf(d, 'текст абзаца'), insert: '\n| x |\n|---|' })],
    ['a delimiter row typed under a piped line', NOTE, (d) => ({ from: endOf(d, 'абзац над'), insert: ' | б\n-|-' })],
    ['a fence opened', NOTE, (d) => ({ from: endOf(d, 'абзац над'), insert: '\n```' })],
    ['a fence closed early', NOTE, (d) => ({ from: endOf(d, 'const x'), insert: '\n```' })],
    ['a fence mark removed', NOTE, (d) => ({ from: startOf(d, 'Setext') - 4, to: startOf(d, 'Setext') - 1 })],
    ['a quote continued lazily', NOTE, (d) => ({ from: endOf(d, 'ленивое'), insert: '\nещё ленивее' })],
    ['a quote broken by a list', NOTE, (d) => ({ from: startOf(d, 'ленивое'), insert: '- ' })],
    ['an item continued by indenting', NOTE, (d) => ({ from: startOf(d, '   продолжение'), to: startOf(d, '   продолжение') + 3 })],
    ['an item continued after a blank line', NOTE, (d) => ({ from: endOf(d, 'пункт два'), insert: '\n\n  продолжение' })],
    ['code indented after a blank line', NOTE, (d) => ({ from: d.length, insert: '\n\n    ещё код' })],
    ['a heading typed at the start', NOTE, () => ({ from: 0, insert: '## ' })],
    ['a line joined with the one above', NOTE, (d) => ({ from: endOf(d, '2. два'), to: endOf(d, '2. два') + 1 })],
    ['several lines deleted', NOTE, (d) => ({ from: startOf(d, 'a | b'), to: startOf(d, '   продолжение') })],
    ['text pasted over the end', NOTE, (d) => ({ from: startOf(d, 'Setext'), to: d.length, insert: LIST })],
  ]
  it.each(cases)('%s', (_what, doc, change) => {
    const after = reparsed(parsed(doc), change(doc))
    expect(shape(whole(after))).toBe(shape(fresh(after.doc.toString())))
  })

  it('holds over a run of random keys, lines and deletions', () => {
    // A fixed seed: a failure names its step, and the same run shows it again.
    let seed = 7
    const random = (n: number) => (((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n) + n) % n
    const pieces = ['ж', '\n', '\n- ', '\n  - ', '\n\n', '---', '===', ' | ', '\n|-|-|', '```', '> ', '1. ', '    ', '# ', '- [x] ', '*', '**']
    let state = parsed(`${NOTE}\n${LIST}`)
    for (let step = 0; step < 300; step++) {
      const doc = state.doc
      const from = random(doc.length + 1)
      const change = random(4) === 0 ? { from, to: Math.min(doc.length, from + random(30)) } : { from, insert: pieces[random(pieces.length)] }
      state = reparsed(state, change)
      expect(shape(whole(state)), `step ${step}`).toBe(shape(fresh(state.doc.toString())))
    }
  })
})

/** The list item that holds line `n`. */
function itemAt(state: EditorState, n: number): SyntaxNode {
  let node: SyntaxNode | null = whole(state).resolve(state.doc.line(n).from + 2, 1)
  while (node && node.name !== 'ListItem') node = node.parent
  if (!node) throw new Error(`no item on line ${n}`)
  return node
}

it('keeps the items of a long list away from a change as they were', () => {
  const doc = Array.from({ length: 5000 }, (_, i) => `- пункт ${i}`).join('\n')
  const before = parsed(doc)
  const kept = [10, 2400, 2496, 2503, 4900].map((n) => itemAt(before, n).tree)
  const after = reparsed(before, { from: before.doc.line(2500).to, insert: 'ж' })
  expect([10, 2400, 2496, 2503, 4900].map((n) => itemAt(after, n).tree === kept.shift())).toEqual([true, true, true, true, true])
  expect(after.doc.line(2500).text).toBe('- пункт 2499ж')
})

it.each([14, 113, 212, 254])('keeps the items far from a change when the first parse was cut after %i clock reads', (cutAfter) => {
  const doc = Array.from({ length: 5000 }, (_, i) => `- пункт ${i}`).join('\n')
  const before = parsed(doc, cutAfter)
  const lines = [10, 2400, 2503, 4900]
  const kept = lines.map((n) => itemAt(before, n).tree)
  const after = reparsed(before, { from: before.doc.line(2500).to, insert: 'ж' })
  expect(lines.filter((n, i) => itemAt(after, n).tree !== kept[i])).toEqual([])
  expect(shape(whole(after))).toBe(shape(fresh(after.doc.toString())))
})

/** Every tree object `tree` holds, itself included. */
function treesOf(tree: Tree, into = new Set<Tree>()): Set<Tree> {
  into.add(tree)
  for (const child of tree.children) if (child instanceof Tree) treesOf(child, into)
  return into
}

it('takes the items of a long list away from a change back in whole groups of the old tree', () => {
  const doc = Array.from({ length: 5000 }, (_, i) => (i % 7 === 3 ? `- [ ] задача ${i}` : `- пункт ${i}`)).join('\n')
  const before = parsed(doc)
  const old = whole(before)
  const after = reparsed(before, { from: before.doc.line(2500).to, insert: 'ж' })
  const kept = treesOf(whole(after))
  const taken: Array<[number, number]> = []
  const cursor = old.cursor(IterMode.IncludeAnonymous)
  do if (cursor.type.isAnonymous && cursor.tree && kept.has(cursor.tree)) taken.push([cursor.from, cursor.to])
  while (cursor.next())
  const inKeptGroup = (line: number) => taken.some(([from, to]) => from <= before.doc.line(line).from && before.doc.line(line).to <= to)
  // Away from the change and from the list's first and last items: the parse steps into the old
  // tree at its start and takes the items before its end in smaller groups.
  const away = [...Array.from({ length: 2390 }, (_, i) => i + 10), ...Array.from({ length: 1900 }, (_, i) => i + 2600)]
  expect(away.filter((line) => !inKeptGroup(line))).toEqual([])
})
