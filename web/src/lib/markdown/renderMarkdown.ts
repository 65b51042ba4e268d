import markdownit, { type Env, type MarkdownIt, type Renderer, type StateCore, type Token } from 'markdown-it'
import anchor from 'markdown-it-anchor'
import mark from 'markdown-it-mark'
import { full as emoji } from 'markdown-it-emoji'
import emojiNames from 'markdown-it-emoji/lib/data/full.mjs'
import emojiShortcuts from 'markdown-it-emoji/lib/data/shortcuts.mjs'
import highlightjs from 'markdown-it-highlightjs/core'
import type { HLJSApi } from 'highlight.js'
import { admonitions, attributeBlocks, codeFrame, mermaidBlocks, namedBlocks } from './blocks'
import { colour, formulas, internalLinks, prepareFormulas, subscript, superscript, tooltips, underline } from './inline'
import { checkboxes, footnoteSection, footnotes, media, sourceLines, startFootnotes } from './structure'
import { escapeHtml, highlightDetected, highlighter, highlighterFor, isBash, markShell, normalizeLanguage } from './highlight'
import type { RenderEnv, ResolveNode } from './env'
import { sanitizeServer, sanitizeServerSteps, type ListBlock, type ServerBlock } from '../sanitize'
import { runAtOnce, runInSlices, type Steps } from '../slices'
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
  function* steps(state: StateCore): Steps<void> {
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
      yield
    }
  }
  md.core.ruler.at('anchor', inSteps(steps))
}

type CoreRule = (state: StateCore) => void

/** Core rules that can also run as steps, for a save's render in slices. */
const ruleSteps = new WeakMap<CoreRule, (state: StateCore) => Steps<void>>()

function inSteps(steps: (state: StateCore) => Steps<void>): CoreRule {
  const rule = (state: StateCore) => runAtOnce(steps(state))
  ruleSteps.set(rule, steps)
  return rule
}

/** A core rule that treats each inline block on its own, as steps over runs of the blocks. */
function* byInlineBlocks(rule: CoreRule, state: StateCore): Steps<void> {
  const RUN = 256
  for (let from = 0; from < state.tokens.length; from += RUN) {
    rule(Object.assign(Object.create(state) as StateCore, { tokens: state.tokens.slice(from, from + RUN) }))
    yield
  }
}

type Tokens = Parameters<MarkdownIt['renderer']['render']>[0]

/**
 * Raw HTML with tags in the token or its children, or in a callout's title (rendered from its
 * info). HTML without a "<" (the headings' "#" links) opens and closes nothing.
 */
function holdsRawHtml(token: Token): boolean {
  const html = token.type === 'html_block' || token.type === 'html_inline'
  if (html && token.meta?.generated !== true && token.content.includes('<')) return true
  if (token.type.startsWith('container_') && token.nesting === 1 && token.info.includes('<')) return true
  return token.children?.some(holdsRawHtml) ?? false
}

// Below this a list goes whole, as any block: cutting it would only make more, smaller runs.
const LONG_LIST = 4_000

const wholeList = (list: ListBlock) => list.open + list.items.join('') + list.close

/**
 * markdown-it's render loop (`Renderer.render`) a token at a time, keeping each top-level block's
 * HTML apart, and each item of a long top-level list, so that the server's sanitising can go
 * block by block.
 */
class BlockRender {
  readonly blocks: ServerBlock[] = []
  /** Some HTML of the note's own, which may leave elements open or close earlier ones. */
  raw = false
  private html = ''
  private depth = 0
  private list: ListBlock | null = null
  private listLength = 0

  constructor(
    private readonly renderer: Renderer,
    private readonly tokens: Tokens,
    private readonly options: MarkdownIt['options'],
    private readonly env: Env,
  ) {}

  step(i: number): void {
    const token = this.tokens[i]
    this.raw = this.raw || holdsRawHtml(token)
    const rule = this.renderer.rules[token.type]
    if (token.type === 'inline') this.html += this.renderer.renderInline(token.children ?? [], this.options, this.env)
    else if (rule !== undefined) this.html += rule(this.tokens, i, this.options, this.env, this.renderer)
    else this.html += this.renderer.renderToken(this.tokens, i, this.options)
    this.depth += token.nesting
    if (!token.block) return
    if (this.depth === 1 && (token.type === 'bullet_list_open' || token.type === 'ordered_list_open')) {
      this.list = { open: this.html, items: [], close: '' }
      this.listLength = this.html.length
      this.html = ''
    } else if (this.depth === 1 && token.type === 'list_item_close' && this.list) {
      this.list.items.push(this.html)
      this.listLength += this.html.length
      this.html = ''
    } else if (this.depth === 0) this.endBlock()
  }

  private endBlock(): void {
    const list = this.list
    if (list) {
      list.close = this.html
      this.blocks.push(this.listLength + this.html.length >= LONG_LIST ? list : wholeList(list))
    } else this.blocks.push(this.html)
    this.list = null
    this.html = ''
  }

  /** The blocks, the last one followed by `tail`. */
  finish(tail: string): ServerBlock[] {
    if (this.html || this.list) this.endBlock()
    const last = this.blocks.length - 1
    if (last < 0) this.blocks.push(tail)
    else if (typeof this.blocks[last] === 'string') this.blocks[last] += tail
    else (this.blocks[last] as ListBlock).close += tail
    return this.blocks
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
  const rule: CoreRule = (state) => {
    const tokens = state.tokens.filter((t) => t.type === 'inline' && mayGetEmoji(t.children ?? []))
    if (tokens.length === 0) return
    replace(Object.assign(Object.create(state) as StateCore, { tokens }))
  }
  md.core.ruler.at(
    'emoji',
    inSteps((state) => byInlineBlocks(rule, state)),
  )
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
  if (options.forServer) return runAtOnce(serverSteps(preparedSource(text), resolveNode))
  return noteRenderer.render(preparedSource(text), { html: true, resolveNode, forServer: false })
}

/**
 * `renderMarkdown` with `forServer`, in slices with `pause` between them, so that typing goes on
 * while a long note is saved.
 */
export async function renderForServerInSlices(text: string, resolveNode: ResolveNode | undefined, pause: () => Promise<void>): Promise<string> {
  await highlighterFor(text)
  const source = preparedSource(text)
  await prepareFormulas(source, pause)
  return runInSlices(serverSteps(source, resolveNode), pause)
}

// Notes pasted from the web editor arrive with their markup escaped once.
const preparedSource = (text: string) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')

function* serverSteps(source: string, resolveNode: ResolveNode | undefined): Steps<string> {
  const env: RenderEnv = { html: true, resolveNode, forServer: true }
  const { blocks, raw } = yield* renderSteps(noteRenderer, source, env)
  if (!raw) return yield* sanitizeServerSteps(blocks)
  return sanitizeServer(blocks.map((b) => (typeof b === 'string' ? b : wholeList(b))).join(''))
}

/** markdown-it's own core rules by name, to tell them from a plugin's. */
const plainCore = new Map((markdownit().core.ruler as unknown as { __rules__: Array<{ name: string; fn: CoreRule }> }).__rules__.map((r) => [r.name, r.fn]))

// markdown-it's core rules that look at each inline block alone.
const EACH_INLINE_BLOCK = new Set(['linkify', 'replacements', 'smartquotes', 'text_join'].map((name) => plainCore.get(name)))

/**
 * `md.render(source, env)` as steps (with the footnotes' list `footnotes` adds): the core rules one by one, the block rule a top-level block
 * at a time and the inline rule an inline block at a time, then the render a token at a time.
 */
function* renderSteps(md: MarkdownIt, source: string, env: RenderEnv): Steps<{ blocks: ServerBlock[]; raw: boolean }> {
  startFootnotes(env)
  const state = new md.core.State(source, md, env)
  for (const rule of md.core.ruler.getRules('')) {
    if (rule === plainCore.get('block') && !state.inlineMode) yield* blockSteps(state)
    else if (rule === plainCore.get('inline')) {
      for (const token of state.tokens) {
        if (token.type !== 'inline') continue
        md.inline.parse(token.content, md, state.env, token.children!)
        yield
      }
    } else if (ruleSteps.has(rule)) yield* ruleSteps.get(rule)!(state)
    else if (EACH_INLINE_BLOCK.has(rule)) yield* byInlineBlocks(rule, state)
    else {
      rule(state)
      yield
    }
  }
  const render = new BlockRender(md.renderer, state.tokens, md.options, env)
  for (let i = 0; i < state.tokens.length; i++) {
    render.step(i)
    yield
  }
  return { blocks: render.finish(footnoteSection(md, env)), raw: render.raw }
}

/** markdown-it's block parser at the top level (`ParserBlock.tokenize`), a turn after each block. */
function* blockSteps(core: StateCore): Steps<void> {
  const md = core.md
  if (!core.src) return
  const state = new md.block.State(core.src, md, core.env, core.tokens)
  const rules = md.block.ruler.getRules('')
  const endLine = state.lineMax
  const maxNesting = md.options.maxNesting as number
  let line = state.line
  let hasEmptyLines = false
  while (line < endLine) {
    state.line = line = state.skipEmptyLines(line)
    if (line >= endLine) break
    if (state.sCount[line] < state.blkIndent) break
    if (state.level >= maxNesting) {
      state.line = endLine
      break
    }
    const prevLine = state.line
    let ok = false
    for (const rule of rules) {
      ok = rule(state, line, endLine, false)
      if (ok) {
        if (prevLine >= state.line) throw new Error("block rule didn't increment state.line")
        break
      }
    }
    if (!ok) throw new Error('none of the block rules matched')
    state.tight = !hasEmptyLines
    if (state.isEmpty(state.line - 1)) hasEmptyLines = true
    line = state.line
    if (line < endLine && state.isEmpty(line)) {
      hasEmptyLines = true
      line++
      state.line = line
    }
    yield
  }
}
