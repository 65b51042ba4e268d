import markdownit, { type MarkdownIt, type StateCore, type Token } from 'markdown-it'
import anchor from 'markdown-it-anchor'
import mark from 'markdown-it-mark'
import { full as emoji } from 'markdown-it-emoji'
import emojiNames from 'markdown-it-emoji/lib/data/full.mjs'
import emojiShortcuts from 'markdown-it-emoji/lib/data/shortcuts.mjs'
import highlightjs from 'markdown-it-highlightjs/core'
import type { HLJSApi } from 'highlight.js'
import { admonitions, attributeBlocks, codeFrame, mermaidBlocks, namedBlocks } from './blocks'
import { colour, formulas, internalLinks, prepareFormulas, subscript, superscript, tooltips, underline } from './inline'
import { checkboxes, footnotes, media, sourceLines } from './structure'
import { escapeHtml, highlightDetected, highlighter, highlighterFor, isBash, markShell, normalizeLanguage } from './highlight'
import type { RenderEnv, ResolveNode } from './env'
import { sanitizeServer, sanitizeServerBlocks, sanitizeServerBlocksInSlices } from '../sanitize'
import 'katex/dist/katex.min.css'

// Highlighting, detection above all, is most of a save's rendering; the code mostly stays.
const HIGHLIGHT_CACHE_MAX = 500
const highlighted = new Map<string, string>()

// The plugin's highlight.js until the real one has come: it throws, and the plugin shows the code
// as escaped text.
const lateHighlighter = {
  highlight: (...args: Parameters<HLJSApi['highlight']>) => {
    const hljs = highlighter()
    if (!hljs) throw new Error('highlight.js not loaded yet')
    return hljs.highlight(...args)
  },
  highlightAuto: (...args: Parameters<HLJSApi['highlightAuto']>) => {
    const hljs = highlighter()
    if (!hljs) throw new Error('highlight.js not loaded yet')
    return hljs.highlightAuto(...args)
  },
  getLanguage: (name: string) => highlighter()?.getLanguage(name),
} as unknown as HLJSApi

/** Aliases, unknown names by detection, and shell commands marked. */
function highlightWrapper(md: MarkdownIt): void {
  const highlight = md.options.highlight!
  const fresh = (code: string, language: string, attrs: string): string => {
    const lang = normalizeLanguage(language)
    if (lang === '' || !highlighter()?.getLanguage(lang)) {
      try {
        return highlightDetected(code)
      } catch {
        return escapeHtml(code)
      }
    }
    const html = highlight(code, lang, attrs)
    return isBash(lang) ? markShell(html) : html
  }
  md.options.highlight = (code, language, attrs) => {
    const key = `${language}\n${attrs}\n${code}`
    let html = highlighted.get(key)
    if (html === undefined) {
      html = fresh(code, language, attrs)
      // Plain code drawn before highlight.js came is not kept.
      if (!highlighter()) return html
      if (highlighted.size >= HIGHLIGHT_CACHE_MAX) highlighted.clear()
      highlighted.set(key, html)
    }
    return html
  }
}

interface AnchorDefaults {
  slugify(title: string): string
  getTokensText(tokens: readonly { type: string; content: string }[]): string
  uniqueSlugStartIndex: number
  tabIndex: number | false
}

const headingLinks = anchor.permalink.ariaHidden({
  class: 'header-anchor',
  symbol: '#',
  space: true,
  placement: 'before',
})

/**
 * The anchor plugin's ids in one pass. Its own rule finds each heading again from the first
 * token and counts a repeated slug's suffix up from 1 every time: both quadratic, seconds in a
 * long note.
 */
function linearAnchors(md: MarkdownIt): void {
  const defaults = (anchor as unknown as { defaults: AnchorDefaults }).defaults
  md.core.ruler.at('anchor', (state) => {
    const taken = new Set<string>()
    const nextSuffix = new Map<string, number>()
    const unique = (slug: string): string => {
      let id = slug
      let n = nextSuffix.get(slug) ?? defaults.uniqueSlugStartIndex
      while (taken.has(id)) id = `${slug}-${n++}`
      nextSuffix.set(slug, n)
      taken.add(id)
      return id
    }
    const tokens = state.tokens
    for (let i = 0; i < tokens.length; i++) {
      const token = tokens[i]
      if (token.type !== 'heading_open') continue
      const title = defaults.getTokensText(tokens[i + 1].children ?? [])
      const own = token.attrGet('id')
      const id = unique(own === null ? defaults.slugify(title) : String(own))
      token.attrSet('id', id)
      if (defaults.tabIndex !== false) token.attrSet('tabindex', String(defaults.tabIndex))
      // The plugin's types name another copy of markdown-it's state; the object is the same.
      headingLinks(id, {}, state as unknown as Parameters<typeof headingLinks>[2], i)
    }
  })
}

const BLOCKS = Symbol('blocks')

interface RenderedBlocks {
  /** Where each top-level block's HTML ends. */
  ends: number[]
  /** Some HTML of the note's own, which may leave elements open or close earlier ones. */
  raw: boolean
}

type Tokens = Parameters<MarkdownIt['renderer']['render']>[0]

/**
 * Raw HTML with tags anywhere in the tokens, or in a callout's title (rendered from its info).
 * HTML without a "<" (the headings' "#" links) opens and closes nothing.
 */
function holdsRawHtml(tokens: Tokens): boolean {
  for (const token of tokens) {
    const html = token.type === 'html_block' || token.type === 'html_inline'
    if (html && token.meta?.generated !== true && token.content.includes('<')) return true
    if (token.type.startsWith('container_') && token.nesting === 1 && token.info.includes('<')) return true
    if (token.children && holdsRawHtml(token.children)) return true
  }
  return false
}

/**
 * markdown-it's own render loop, noting where each top-level block ends when the environment
 * asks for it, so that the server's sanitising can go block by block.
 */
function blockEnds(md: MarkdownIt): void {
  md.renderer.render = function (tokens, options, env) {
    const blocks = (env as RenderEnv | undefined)?.[BLOCKS] as RenderedBlocks | undefined
    if (blocks) blocks.raw = blocks.raw || holdsRawHtml(tokens)
    let result = ''
    let depth = 0
    const rules = this.rules
    for (let i = 0; i < tokens.length; i++) {
      const token = tokens[i]
      const rule = rules[token.type]
      if (token.type === 'inline') result += this.renderInline(token.children ?? [], options, env)
      else if (rule !== undefined) result += rule(tokens, i, options, env, this)
      else result += this.renderToken(tokens, i, options)
      depth += token.nesting
      if (blocks && depth === 0 && token.block) blocks.ends.push(result.length)
    }
    return result
  }
}

function buildRenderer(): MarkdownIt {
  const md = markdownit('default', { html: true, linkify: true })
  md.use(admonitions)
  md.use(anchor, { level: [1, 2, 3, 4, 5, 6], permalink: headingLinks })
  md.use(linearAnchors)
  md.use(namedBlocks)
  md.use(attributeBlocks)
  md.use(mermaidBlocks)
  md.use(codeFrame)
  md.use(underline)
  md.use(mark)
  md.use(formulas)
  md.use(highlightjs, { hljs: lateHighlighter, auto: true, code: true, inline: false, ignoreIllegals: true })
  md.use(highlightWrapper)
  md.use(checkboxes)
  md.use(subscript)
  md.use(superscript)
  md.use(footnotes)
  md.use(colour)
  md.use(tooltips)
  md.use(emoji)
  md.use(emojiOnlyWherePossible)
  md.use(media)
  md.use(internalLinks)
  md.use(sourceLines)
  md.use(blockEnds)
  return md
}

const EMOJI_NAMES = new Set(Object.keys(emojiNames))
const EMOJI_SHORTCUTS = Object.values(emojiShortcuts).flat()

/**
 * Whether the emoji rule's expression of every name and shortcut matches somewhere in the text.
 * That expression is compiled the first time it runs, a hundred milliseconds and more, and a
 * lone colon is common; a name, which holds no colon, lies between two colons that follow
 * each other.
 */
export function holdsEmoji(text: string): boolean {
  for (let open = text.indexOf(':'); open >= 0;) {
    const close = text.indexOf(':', open + 1)
    if (close < 0) break
    if (EMOJI_NAMES.has(text.slice(open + 1, close))) return true
    open = close
  }
  return EMOJI_SHORTCUTS.some((s) => text.includes(s))
}

/** Whether the rule could replace anything in an inline block: it leaves the texts of bare links alone. */
function mayGetEmoji(children: readonly Token[]): boolean {
  let inBareLink = 0
  for (const c of children) {
    if ((c.type === 'link_open' || c.type === 'link_close') && c.info === 'auto') inBareLink += c.nesting
    else if (c.type === 'text' && inBareLink === 0 && holdsEmoji(c.content)) return true
  }
  return false
}

/**
 * The emoji rule tests one expression of every name against each text of the note, which is
 * most of a long note's render. It now sees only the inline blocks with a text that holds
 * one; the others it would have left as they are.
 */
function emojiOnlyWherePossible(md: MarkdownIt): void {
  const rules = (md.core.ruler as unknown as { __rules__: Array<{ name: string; fn: (state: StateCore) => void }> }).__rules__
  const replace = rules.find((r) => r.name === 'emoji')!.fn
  md.core.ruler.at('emoji', (state) => {
    const tokens = state.tokens.filter((t) => t.type === 'inline' && mayGetEmoji(t.children ?? []))
    if (tokens.length === 0) return
    replace(Object.assign(Object.create(state) as StateCore, { tokens }))
  })
}

/** The one note renderer, shared by every caller. */
export const noteRenderer: MarkdownIt = buildRenderer()

export interface RenderOptions {
  forServer?: unknown
}

/**
 * A note's Markdown as HTML. With `forServer` the result is what the server
 * stores and shows to other readers, so it leaves here already sanitised.
 */
export function renderMarkdown(text = '', resolveNode?: ResolveNode, options: RenderOptions = {}): string {
  if (options.forServer) return serverHtml(text, resolveNode, sanitizeServer, sanitizeServerBlocks)
  return noteRenderer.render(preparedSource(text), { html: true, resolveNode, forServer: false })
}

/**
 * `renderMarkdown` with `forServer`, the formulas and the sanitising done in slices with `pause`
 * between them, so that typing goes on while a long note is saved.
 */
export async function renderForServerInSlices(text: string, resolveNode: ResolveNode | undefined, pause: () => Promise<void>): Promise<string> {
  await highlighterFor(text)
  await prepareFormulas(preparedSource(text), pause)
  return serverHtml(
    text,
    resolveNode,
    async (html) => sanitizeServer(html),
    (blocks) => sanitizeServerBlocksInSlices(blocks, pause),
  )
}

// Notes pasted from the web editor arrive with their markup escaped once.
const preparedSource = (text: string) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')

function serverHtml<T>(text: string, resolveNode: ResolveNode | undefined, whole: (html: string) => T, byBlocks: (blocks: string[]) => T): T {
  const blocks: RenderedBlocks = { ends: [], raw: false }
  const env: RenderEnv = { html: true, resolveNode, forServer: true, [BLOCKS]: blocks }
  const html = noteRenderer.render(preparedSource(text), env)
  if (blocks.raw || blocks.ends.length === 0) return whole(html)
  // The footnotes' list follows the last block; it goes with it.
  const last = blocks.ends.length - 1
  return byBlocks(blocks.ends.map((end, i) => html.slice(i === 0 ? 0 : blocks.ends[i - 1], i === last ? html.length : end)))
}
