import type { MarkdownIt, StateInline } from 'markdown-it'
import katex, { type TrustContext } from 'katex'
import { escapeHtml } from './highlight'
import type { RenderEnv } from './env'
import { slicer } from '../slices'

/** "__x__" underlines; "**x**" stays strong. */
export function underline(md: MarkdownIt): void {
  md.renderer.rules.strong_open = (tokens, idx, options, _env, self) => (tokens[idx].markup === '__' ? '<u>' : self.renderToken(tokens, idx, options))
  md.renderer.rules.strong_close = (tokens, idx, options, _env, self) => (tokens[idx].markup === '__' ? '</u>' : self.renderToken(tokens, idx, options))
}

const SAFE_LINK = new Set(['http', 'https', 'mailto'])
const SAFE_PICTURE = new Set(['http', 'https'])
const TRUSTED_COMMANDS = new Set(['\\htmlClass', '\\htmlId', '\\htmlStyle', '\\htmlData'])

/**
 * KaTeX's trusted commands, limited so that a formula can neither link to a
 * script address nor load a picture from one.
 */
export function katexTrust(context: TrustContext): boolean {
  switch (context.command) {
    case '\\href':
    case '\\url':
      return SAFE_LINK.has(context.protocol ?? '')
    case '\\includegraphics':
      return SAFE_PICTURE.has(context.protocol ?? '')
    default:
      return TRUSTED_COMMANDS.has(context.command)
  }
}

// A note is rendered again on every save; its formulas mostly stay as they were. The least
// recently used formula goes first (the map keeps its keys in the order they were last used), so
// that a note with thousands of formulas never empties the cache in the middle of its render.
export const formulaCacheSize = { max: 5_000 }
const formulaCache = new Map<string, string>()

function renderFormula(tex: string, displayMode: boolean): string {
  const key = (displayMode ? 'D' : 'I') + tex
  let html = formulaCache.get(key)
  if (html !== undefined) {
    formulaCache.delete(key)
    formulaCache.set(key, html)
    return html
  }
  try {
    html = katex.renderToString(tex, { throwOnError: false, trust: katexTrust, displayMode })
  } catch {
    html = escapeHtml(tex)
  }
  if (formulaCache.size >= formulaCacheSize.max) formulaCache.delete(formulaCache.keys().next().value!)
  formulaCache.set(key, html)
  return html
}

/**
 * The formulas a note's text may hold, found the way the inline rule finds them in the
 * paragraphs outside fenced code: a few more (or one inside a quote missed) only cost a render.
 */
function formulaCandidates(src: string): Array<[tex: string, display: boolean]> {
  const found: Array<[string, boolean]> = []
  const scan = (text: string) => {
    for (let i = 0; i < text.length;) {
      if (text[i] === '\\') i += 2
      else if (text[i] !== '$') i++
      else {
        const delimiter = text[i + 1] === '$' ? '$$' : '$'
        const close = findClosing(text, i + delimiter.length, text.length, delimiter)
        if (close < 0) i++
        else {
          found.push([text.slice(i + delimiter.length, close), delimiter === '$$'])
          i = close + delimiter.length
        }
      }
    }
  }
  let fence = ''
  let paragraph: string[] = []
  for (const line of src.split('\n')) {
    const head = line.trimStart().match(/^(`{3,}|~{3,})/)?.[1]
    if (fence) {
      if (head?.startsWith(fence)) fence = ''
    } else if (head) fence = head
    else if (line.trim() !== '') paragraph.push(line)
    if (paragraph.length && (fence || line.trim() === '')) {
      scan(paragraph.join('\n'))
      paragraph = []
    }
  }
  scan(paragraph.join('\n'))
  return found
}

/**
 * Renders the formulas of a note's text into the renderer's cache in slices, so that the
 * render that follows (a note's first save) finds them there and stays short.
 */
export async function prepareFormulas(src: string, pause: () => Promise<void>): Promise<void> {
  const turn = slicer(pause)
  // More than the cache holds would push out the first ones before the render reads them.
  for (const [tex, display] of formulaCandidates(src).slice(0, formulaCacheSize.max)) {
    renderFormula(tex, display)
    await turn()
  }
}

/** Unescaped closing delimiter from `from` on, or -1. */
function findClosing(src: string, from: number, max: number, delimiter: string): number {
  let at = src.indexOf(delimiter, from)
  while (at >= 0 && at + delimiter.length <= max) {
    if (src[at - 1] !== '\\') return at
    at = src.indexOf(delimiter, at + 1)
  }
  return -1
}

/** "$…$" and "$$…$$" formulas. */
export function formulas(md: MarkdownIt): void {
  function rule(state: StateInline, silent: boolean): boolean {
    if (silent || state.src[state.pos] !== '$') return false
    const display = state.src[state.pos + 1] === '$'
    const delimiter = display ? '$$' : '$'
    const start = state.pos + delimiter.length
    const close = findClosing(state.src, start, state.posMax, delimiter)
    if (close < 0) return false
    const token = state.push(display ? 'katex_display' : 'katex_inline', 'span', 0)
    token.content = state.src.slice(start, close)
    token.markup = delimiter
    state.pos = close + delimiter.length
    return true
  }
  md.inline.ruler.after('escape', 'katex', rule)
  md.renderer.rules.katex_inline = (tokens, idx) => `<span class="katex-container">${renderFormula(tokens[idx].content, false)}</span>`
  md.renderer.rules.katex_display = (tokens, idx) => `<span class="katex-container center">${renderFormula(tokens[idx].content, true)}</span>`
}

function scriptRule(marker: string, tag: 'sub' | 'sup') {
  return (state: StateInline, silent: boolean): boolean => {
    if (silent || state.src[state.pos] !== marker) return false
    if (state.src[state.pos + 1] === marker) return false
    const close = state.src.indexOf(marker, state.pos + 1)
    if (close < 0 || close >= state.posMax) return false
    state.push(`${tag}_open`, tag, 1).markup = marker
    state.push('text', '', 0).content = state.src.slice(state.pos + 1, close)
    state.push(`${tag}_close`, tag, -1).markup = marker
    state.pos = close + 1
    return true
  }
}

/** "H~2~O"; strikethrough runs earlier and keeps "~~". */
export function subscript(md: MarkdownIt): void {
  md.inline.ruler.after('emphasis', 'subscript', scriptRule('~', 'sub'))
}

/** "x^2^". */
export function superscript(md: MarkdownIt): void {
  md.inline.ruler.after('emphasis', 'superscript', scriptRule('^', 'sup'))
}

const HEX = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/

/** Index of the ")" closing the "(" at `open`, or -1 when unbalanced. */
function matchingParen(src: string, open: number, max: number): number {
  let depth = 0
  for (let i = open; i < max; i++) {
    if (src[i] === '(') depth++
    else if (src[i] === ')' && --depth === 0) return i
  }
  return -1
}

/** Parses src[from, to) as inline Markdown into the current token stream. */
function tokenizeRange(state: StateInline, from: number, to: number, end: number): void {
  const oldMax = state.posMax
  state.pos = from
  state.posMax = to
  state.md.inline.tokenize(state)
  state.pos = end
  state.posMax = oldMax
}

/** "{color:red}(text)" and "[text]{color=#f00}". */
export function colour(md: MarkdownIt): void {
  function rule(state: StateInline, silent: boolean): boolean {
    const src = state.src
    const pos = state.pos
    let colourValue: string
    let textStart: number
    let textEnd: number
    let end: number
    if (src.startsWith('{color:', pos)) {
      const brace = src.indexOf('}', pos + 7)
      if (brace < 0 || brace >= state.posMax) return false
      const value = src.slice(pos + 7, brace).trim()
      if (value === '' || src[brace + 1] !== '(') return false
      const close = matchingParen(src, brace + 1, state.posMax)
      if (close < 0) return false
      colourValue = HEX.test(value) ? value : `var(--${value})`
      textStart = brace + 2
      textEnd = close
      end = close + 1
    } else if (src[pos] === '[') {
      const bracket = src.indexOf(']', pos + 1)
      if (bracket < 0 || bracket >= state.posMax || src[bracket + 1] !== '{') return false
      const brace = src.indexOf('}', bracket + 2)
      if (brace < 0 || brace >= state.posMax) return false
      const inside = src.slice(bracket + 2, brace).trim()
      if (!inside.startsWith('color=')) return false
      const value = inside.slice(6).trim()
      if (!HEX.test(value)) return false
      colourValue = value
      textStart = pos + 1
      textEnd = bracket
      end = brace + 1
    } else {
      return false
    }
    if (silent) {
      state.pos = end
      return true
    }
    state.push('span_open', 'span', 1).attrSet('style', `color:${colourValue}`)
    tokenizeRange(state, textStart, textEnd, end)
    state.push('span_close', 'span', -1)
    return true
  }
  md.inline.ruler.before('emphasis', 'color', rule)
}

/** "[[hint]]" markers and "[text]{tooltip=hint}". */
export function tooltips(md: MarkdownIt): void {
  function rule(state: StateInline, silent: boolean): boolean {
    const src = state.src
    const pos = state.pos
    if (src[pos] !== '[') return false
    if (src[pos + 1] === '[') {
      const close = src.indexOf(']]', pos + 2)
      if (close < 0 || close + 2 > state.posMax) return false
      const hint = src.slice(pos + 2, close).trim()
      if (hint === '' || /[\r\n]/.test(hint)) return false
      if (!silent) state.push('tooltip_marker', 'span', 0).content = hint
      state.pos = close + 2
      return true
    }
    const bracket = src.indexOf(']', pos + 1)
    if (bracket <= pos + 1 || bracket >= state.posMax || src[bracket + 1] !== '{') return false
    const brace = src.indexOf('}', bracket + 2)
    if (brace < 0 || brace >= state.posMax) return false
    const inside = src.slice(bracket + 2, brace).trim()
    if (!inside.startsWith('tooltip=')) return false
    const hint = inside.slice(8).trim()
    if (hint === '') return false
    if (silent) {
      state.pos = brace + 1
      return true
    }
    state.push('tooltip_open', 'span', 1)
    tokenizeRange(state, pos + 1, bracket, brace + 1)
    state.push('tooltip_hint', 'span', 0).content = hint
    state.push('tooltip_close', 'span', -1)
    return true
  }
  md.inline.ruler.after('color', 'tooltip', rule)
  md.renderer.rules.tooltip_marker = (tokens, idx) =>
    '<span class="md-tooltip md-tooltip-marker" tabindex="0">' +
    '<span class="md-tooltip-icon">i</span>' +
    `<span class="hint-tooltip">${escapeHtml(tokens[idx].content)}</span></span>`
  md.renderer.rules.tooltip_open = () => '<span class="md-tooltip md-tooltip-text" tabindex="0">'
  md.renderer.rules.tooltip_hint = (tokens, idx) => `<span class="hint-tooltip">${escapeHtml(tokens[idx].content)}</span>`
  md.renderer.rules.tooltip_close = () => '</span>'
}

const LOCAL_ID = /^local-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/
const NOT_BEFORE = /[A-Za-z0-9_#&]/

/** "#<server id>" and "#local-<uuid>" links to other notes. */
export function internalLinks(md: MarkdownIt): void {
  function rule(state: StateInline, silent: boolean): boolean {
    const src = state.src
    const pos = state.pos
    if (src[pos] !== '#') return false
    if (pos > 0 && NOT_BEFORE.test(src[pos - 1])) return false
    const ahead = src.slice(pos + 1, Math.min(state.posMax, pos + 43))
    let id = LOCAL_ID.exec(ahead)?.[0]
    if (id === undefined) {
      const digits = /^\d+/.exec(src.slice(pos + 1, state.posMax))?.[0] ?? ''
      if (digits.length < 15 || digits.length > 20) return false
      id = digits
    }
    if (!silent) state.push('internal_link', 'a', 0).content = id
    state.pos = pos + 1 + id.length
    return true
  }
  md.inline.ruler.after('emphasis', 'internal_link', rule)
  md.renderer.rules.internal_link = (tokens, idx, _o, env) => {
    const id = tokens[idx].content
    const name = (env as RenderEnv | undefined)?.resolveNode?.(id) || id
    const safeId = escapeHtml(id)
    return `<a href="/dashboard/docs/${safeId}" class="internal-link" ` + `data-internal-link="${safeId}">#${escapeHtml(name)}</a>`
  }
}
