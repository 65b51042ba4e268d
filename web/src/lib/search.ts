// The sidebar's search: the query split into text and tag beginnings, the tag test, the local
// fallback, and a requester that keeps only the latest answer.
import { ROLE } from '../api/constants'
import type { LocalNode, SearchHit } from '../api/types'

export const RESULT_LIMIT = 100

export interface ParsedQuery {
  /** Lower-cased, joined by single spaces. */
  text: string
  /** Tag beginnings, without the "#", lower-cased. */
  tagTerms: string[]
}

export function parseQuery(query: string): ParsedQuery {
  const tagTerms: string[] = []
  const words: string[] = []
  for (const word of query.split(/\s+/).filter(Boolean)) {
    // A lone "#" is text: a tag term needs at least one character after it.
    if (word.length > 1 && word.startsWith('#')) tagTerms.push(word.slice(1).toLowerCase())
    else words.push(word)
  }
  return { text: words.join(' ').toLowerCase(), tagTerms }
}

/** The node's tags as the comma-separated list holds them, trimmed, empty ones dropped. */
export function tagList(tags: string | null | undefined): string[] {
  return (tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter(Boolean)
}

export function passesTagTest(node: LocalNode, tagTerms: readonly string[], tagFilter: readonly string[]): boolean {
  // Most searches have no tag part: splitting every row's tags for nothing cost a key at 50,000 rows.
  if (tagTerms.length === 0 && tagFilter.length === 0) return true
  const tags = tagList(node.tags).map((t) => t.toLowerCase())
  if (!tagTerms.every((term) => tags.some((t) => t.startsWith(term)))) return false
  if (tagFilter.length === 0) return true
  const wanted = new Set(tagFilter.map((t) => t.toLowerCase()))
  return tags.some((t) => wanted.has(t))
}

export function isSearching(query: string, tagFilter: readonly string[]): boolean {
  return query.trim() !== '' || tagFilter.length > 0
}

export interface SearchResult {
  node: LocalNode
  snippet: string | null
}

// Each key typed before the host answers scans every row again. The rows' lowered texts are kept
// by row: the store keeps a row's object until that row changes, so after a save only the saved
// row's text is lowered again (kept by list, every save made the next key lower the whole library,
// and in WebKit that garbage made the key wait for the collector).
const lowered = new WeakMap<LocalNode, string>()

function haystackOf(node: LocalNode): string {
  let text = lowered.get(node)
  if (text === undefined) lowered.set(node, (text = [node.name, node.description ?? '', node.tags ?? ''].join(' ').toLowerCase()))
  return text
}

/**
 * Lowers the rows' texts a slice per task ahead of the first key, which otherwise lowered the
 * whole library at once (some 65 ms at 50,000 rows in WebKit). Returns the stop.
 */
export function warmHaystacks(nodes: readonly LocalNode[], slice = 2000): () => void {
  let at = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  const step = () => {
    for (const end = Math.min(nodes.length, at + slice); at < end; at++) haystackOf(nodes[at])
    timer = at < nodes.length ? setTimeout(step, 0) : null
  }
  timer = setTimeout(step, 0)
  return () => {
    if (timer) clearTimeout(timer)
    timer = null
  }
}

/** The last local scan that went through the whole list: a longer text that holds its text can
 * only match among its matches. */
let lastScan: { nodes: readonly LocalNode[]; text: string; tags: string; matches: readonly LocalNode[] } | null = null

function localMatches(nodes: readonly LocalNode[], parsed: ParsedQuery, tagFilter: readonly string[]): readonly LocalNode[] {
  const tags = JSON.stringify([parsed.tagTerms, tagFilter])
  // Each key typed before the host answers would otherwise walk the whole library again.
  const from = lastScan && lastScan.nodes === nodes && lastScan.tags === tags && parsed.text.includes(lastScan.text) ? lastScan.matches : nodes
  const matches: LocalNode[] = []
  for (let at = 0; at < from.length; at++) {
    const node = from[at]
    if (node.role === ROLE.resource || node.deleted || !haystackOf(node).includes(parsed.text)) continue
    if (!passesTagTest(node, parsed.tagTerms, tagFilter)) continue
    // A common text stops early; only a scan that saw every row may be narrowed later.
    if (matches.push(node) >= RESULT_LIMIT) return matches
  }
  lastScan = { nodes, text: parsed.text, tags, matches }
  return matches
}

/**
 * The rows shown while searching: the host's hits when there is text and an answer, else the
 * nodes (not files) whose name, description and tags hold the text.
 */
export function searchResults(
  nodes: readonly LocalNode[],
  parsed: ParsedQuery,
  tagFilter: readonly string[],
  answer: readonly SearchHit[] | null,
  byId: ReadonlyMap<string, LocalNode> = new Map(nodes.map((n) => [n.id, n])),
): SearchResult[] {
  if (parsed.text && answer) {
    const results: SearchResult[] = []
    for (const hit of answer) {
      const node = byId.get(hit.id)
      if (node && !node.deleted && passesTagTest(node, parsed.tagTerms, tagFilter)) results.push({ node, snippet: hit.snippet })
      if (results.length >= RESULT_LIMIT) break
    }
    return results
  }
  return localMatches(nodes, parsed, tagFilter).map((node) => ({ node, snippet: null }))
}

export interface SnippetPiece {
  text: string
  mark: boolean
}

/** A snippet cut at its highlight markers (U+0001 opens, U+0002 closes), for drawing as text. */
export function snippetPieces(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = []
  let mark = false
  let text = ''
  const flush = () => {
    if (text) pieces.push({ text, mark })
    text = ''
  }
  for (const ch of snippet) {
    if (ch === '\u0001' || ch === '\u0002') {
      flush()
      mark = ch === '\u0001'
    } else text += ch
  }
  flush()
  return pieces
}

/** Whether the snippet says more than the name: compared without markers, white space collapsed. */
export function snippetWorthShowing(snippet: string | null | undefined, name: string): boolean {
  if (!snippet) return false
  const plain = snippet
    .replace(/[\u0001\u0002]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
  return plain !== '' && plain !== name.replace(/\s+/g, ' ').trim()
}

/** The names of the node's ancestors from the top, joined by " / "; `byId` holds the listed nodes
 * (built once per list: a row that built its own walked the whole list through the proxy). */
export function ancestorPath(byId: ReadonlyMap<string, LocalNode>, node: LocalNode): string {
  const names: string[] = []
  const seen = new Set([node.id])
  let parent = node.parent_id ? byId.get(node.parent_id) : undefined
  while (parent && !seen.has(parent.id)) {
    seen.add(parent.id)
    names.push(parent.name)
    parent = parent.parent_id ? byId.get(parent.parent_id) : undefined
  }
  return names.reverse().join(' / ')
}

/**
 * Asks after a pause and hands over only the answer to the latest request; a failure or an
 * empty text hands over null. Used by the sidebar and the palette.
 */
export class LatestSearch<T> {
  private timer: ReturnType<typeof setTimeout> | null = null
  private serial = 0

  constructor(
    private readonly ask: (text: string) => Promise<T>,
    private readonly answer: (result: T | null) => void,
    private readonly delayMs = 120,
  ) {}

  request(text: string): void {
    this.cancel()
    const serial = this.serial
    if (!text) {
      this.answer(null)
      return
    }
    this.timer = setTimeout(async () => {
      this.timer = null
      let result: T | null
      try {
        result = await this.ask(text)
      } catch {
        result = null
      }
      if (serial === this.serial) this.answer(result)
    }, this.delayMs)
  }

  /** Drops the pending request and any answer still on its way. */
  cancel(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.serial++
  }
}
