import markdownit, { type MarkdownIt } from 'markdown-it'
import anchor from 'markdown-it-anchor'
import mark from 'markdown-it-mark'
import { full as emoji } from 'markdown-it-emoji'
import highlightjs from 'markdown-it-highlightjs'
import hljs from 'highlight.js'
import { admonitions, attributeBlocks, codeFrame, mermaidBlocks, namedBlocks } from './blocks'
import { colour, formulas, internalLinks, subscript, superscript, tooltips, underline } from './inline'
import { checkboxes, footnotes, media, sourceLines, svgPictures } from './structure'
import { escapeHtml, highlightDetected, isBash, markShell, normalizeLanguage } from './highlight'
import type { RenderEnv, ResolveNode } from './env'
import { sanitizeServer } from '../sanitize'
import 'katex/dist/katex.min.css'

/** Aliases, unknown names by detection, and shell commands marked. */
function highlightWrapper(md: MarkdownIt): void {
  const highlight = md.options.highlight!
  md.options.highlight = (code, language, attrs) => {
    const lang = normalizeLanguage(language)
    if (lang === '' || !hljs.getLanguage(lang)) {
      try {
        return highlightDetected(code)
      } catch {
        return escapeHtml(code)
      }
    }
    const html = highlight(code, lang, attrs)
    return isBash(lang) ? markShell(html) : html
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
  md.use(highlightjs, { hljs, auto: true, code: true, inline: false, ignoreIllegals: true })
  md.use(highlightWrapper)
  md.use(checkboxes)
  md.use(subscript)
  md.use(superscript)
  md.use(footnotes)
  md.use(colour)
  md.use(tooltips)
  md.use(emoji)
  md.use(media)
  md.use(svgPictures)
  md.use(internalLinks)
  md.use(sourceLines)
  return md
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
export function renderMarkdown(
  text = '',
  resolveNode?: ResolveNode,
  options: RenderOptions = {},
): string {
  const forServer = Boolean(options.forServer)
  // Notes pasted from the web editor arrive with their markup escaped once.
  const source = text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')
  const env: RenderEnv = { html: true, resolveNode, forServer }
  const html = noteRenderer.render(source, env)
  return forServer ? sanitizeServer(html) : html
}
