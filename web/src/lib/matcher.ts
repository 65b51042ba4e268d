// The matcher behind every find over note text: the find bar in a note and the dialog over many
// notes. It works on the Markdown source, never on rendered HTML.
import { ROLE } from '../api/constants'
import type { LocalNode } from '../api/types'

export interface MatchOptions {
  caseSensitive: boolean
  word: boolean
  regex: boolean
  skipCode: boolean
}

export const NO_OPTIONS: MatchOptions = { caseSensitive: false, word: false, regex: false, skipCode: false }

export interface Match {
  start: number
  end: number
  /** 1-based line of the start. */
  line: number
  match: string
  /** Capture groups; an absent group is the empty text. */
  groups: string[]
  before: string
  after: string
}

export interface Compiled {
  pattern: RegExp | null
  error: string | null
}

export const MATCH_LIMIT = 20_000
const CONTEXT = 48

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

// A word's characters: letters and digits of any script, and "_".
const WORD_CHARS = '\\p{L}\\p{N}_'
const WORD = `[${WORD_CHARS}]`
const NOT_WORD = `[^${WORD_CHARS}]`
const BOUNDARY = `(?:(?<=${WORD})(?!${WORD})|(?<!${WORD})(?=${WORD}))`
const NOT_BOUNDARY = `(?:(?<=${WORD})(?=${WORD})|(?<!${WORD})(?!${WORD}))`

/**
 * The user's pattern with `\w`, `\W`, `\b` and `\B` over the letters of every script, as the
 * whole-word option sees them: JavaScript's own know only Latin ones, so `\bлоцман\b` found
 * nothing. Inside a class `\w` becomes its letters, `[\b]` stays a backspace, and `\W` keeps its
 * Latin sense (a class cannot hold a negation).
 */
export function unicodeWords(pattern: string): string {
  let out = ''
  let inClass = false
  for (let i = 0; i < pattern.length; i++) {
    const ch = pattern[i]
    if (ch === '\\' && i + 1 < pattern.length) {
      const next = pattern[++i]
      if (next === 'w') out += inClass ? WORD_CHARS : WORD
      else if (next === 'W' && !inClass) out += NOT_WORD
      else if (next === 'b' && !inClass) out += BOUNDARY
      else if (next === 'B' && !inClass) out += NOT_BOUNDARY
      else out += ch + next
      continue
    }
    if (ch === '[' && !inClass) inClass = true
    else if (ch === ']' && inClass) inClass = false
    out += ch
  }
  return out
}

/** What the find dialogs tell about the user's patterns. */
export const REGEX_HINT = 'В регулярном выражении \\w, \\W, \\b и \\B учитывают буквы любого алфавита, в том числе русские.'

export function compileMatcher(query: string, options: Pick<MatchOptions, 'caseSensitive' | 'word' | 'regex'>): Compiled {
  if (!query) return { pattern: null, error: null }
  let source = options.regex ? unicodeWords(query) : escapeRegExp(query)
  // A word stands alone when no letter, digit or "_" of any script touches it.
  if (options.word) source = `(?<!${WORD})(?:${source})(?!${WORD})`
  try {
    return { pattern: new RegExp(source, options.caseSensitive ? 'gu' : 'giu'), error: null }
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e)
    return { pattern: null, error: message.replace(/^Invalid regular expression: /, '') }
  }
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/

/** The [from, to) ranges of fenced code blocks; one never closed runs to the end of the text. */
export function codeFenceRanges(text: string): Array<[number, number]> {
  const ranges: Array<[number, number]> = []
  let open: { char: string; size: number; from: number } | null = null
  let at = 0
  while (at <= text.length) {
    const newline = text.indexOf('\n', at)
    const lineEnd = newline === -1 ? text.length : newline
    const m = FENCE.exec(text.slice(at, lineEnd))
    if (m) {
      const char = m[1][0]
      const size = m[1].length
      if (!open) open = { char, size, from: at }
      else if (char === open.char && size >= open.size) {
        ranges.push([open.from, lineEnd])
        open = null
      }
    }
    if (newline === -1) break
    at = newline + 1
  }
  if (open) ranges.push([open.from, text.length])
  return ranges
}

function inRanges(ranges: ReadonlyArray<[number, number]>, offset: number): boolean {
  return ranges.some(([from, to]) => offset >= from && offset < to)
}

function contextAround(text: string, start: number, end: number): { before: string; after: string } {
  const lineStart = text.lastIndexOf('\n', start - 1) + 1
  let lineEnd = text.indexOf('\n', end)
  if (lineEnd === -1) lineEnd = text.length
  const beforeFrom = Math.max(lineStart, start - CONTEXT)
  const afterTo = Math.min(lineEnd, end + CONTEXT)
  return {
    before: (beforeFrom > lineStart ? '…' : '') + text.slice(beforeFrom, start),
    after: text.slice(end, afterTo) + (afterTo < lineEnd ? '…' : ''),
  }
}

export function findMatches(text: string, pattern: RegExp | null, skipCode = false, limit = MATCH_LIMIT): Match[] {
  if (!pattern || !text) return []
  const ranges = skipCode ? codeFenceRanges(text) : []
  const matches: Match[] = []
  let line = 1
  let counted = 0
  pattern.lastIndex = 0
  try {
    let m: RegExpExecArray | null
    while (matches.length < limit && (m = pattern.exec(text)) !== null) {
      if (m[0] === '') {
        // The empty match is skipped; step over a whole code point under the Unicode flag.
        const code = text.codePointAt(m.index) ?? 0
        pattern.lastIndex = m.index + (code > 0xffff ? 2 : 1)
        continue
      }
      const start = m.index
      if (skipCode && inRanges(ranges, start)) continue
      for (let i = counted; i < start; i++) if (text.charCodeAt(i) === 10) line++
      counted = start
      const end = start + m[0].length
      matches.push({ start, end, line, match: m[0], groups: m.slice(1).map((g) => g ?? ''), ...contextAround(text, start, end) })
    }
  } finally {
    pattern.lastIndex = 0
  }
  return matches
}

function expandReplacement(replacement: string, m: Match): string {
  return replacement.replace(/\$(\$|&|\d)/g, (_, what: string) => {
    if (what === '$') return '$'
    if (what === '&') return m.match
    return m.groups[Number(what) - 1] ?? ''
  })
}

/** The text with each match that passes the filter replaced; `$` forms only with `regex` on. */
export function replaceMatches(text: string, matches: readonly Match[], replacement: string, regex: boolean, filter?: (m: Match) => boolean): string {
  let out = ''
  let at = 0
  for (const m of matches) {
    if (filter && !filter(m)) continue
    out += text.slice(at, m.start) + (regex ? expandReplacement(replacement, m) : replacement)
    at = m.end
  }
  return out + text.slice(at)
}

/** The notes in the subtrees of the roots (roots included), each once. */
export function documentsUnder(nodes: readonly LocalNode[], rootIds: readonly string[]): LocalNode[] {
  const live = nodes.filter((n) => !n.deleted)
  const byId = new Map(live.map((n) => [n.id, n]))
  const children = new Map<string, LocalNode[]>()
  for (const n of live) {
    if (!n.parent_id) continue
    const list = children.get(n.parent_id)
    if (list) list.push(n)
    else children.set(n.parent_id, [n])
  }
  const seen = new Set<string>()
  const found: LocalNode[] = []
  const stack = rootIds.map((id) => byId.get(id)).filter((n): n is LocalNode => !!n)
  while (stack.length) {
    const node = stack.pop()!
    if (seen.has(node.id)) continue
    seen.add(node.id)
    if (node.role === ROLE.document) found.push(node)
    for (const child of children.get(node.id) ?? []) stack.push(child)
  }
  return found
}

/** The outermost workspace above the node (itself included), at most 64 steps up. */
export function workspaceOf(nodes: readonly LocalNode[], id: string | null): LocalNode | null {
  const byId = new Map(nodes.map((n) => [n.id, n]))
  let node = id ? byId.get(id) : undefined
  let found: LocalNode | null = null
  for (let step = 0; node && step < 64; step++) {
    if (node.role === ROLE.workspace) found = node
    node = node.parent_id ? byId.get(node.parent_id) : undefined
  }
  return found
}
