import type { MarkdownIt, StateBlock, StateCore, StateInline, Token } from 'markdown-it'
import { escapeHtml } from './highlight'

const FOOTNOTES = Symbol('footnotes')

type FootnoteEnv = Record<string | symbol, unknown>

/** The definitions met so far, by id: they belong to one whole render, which may run in slices. */
function footnoteTable(env: FootnoteEnv | undefined): Map<string, string> {
  if (!env) return new Map()
  return ((env[FOOTNOTES] as Map<string, string> | undefined) ??= new Map<string, string>())
}

/** A whole document starts rendering in `env`: inline renders made while it runs share its table. */
export function startFootnotes(env: FootnoteEnv): void {
  env[FOOTNOTES] = new Map<string, string>()
}

/** The list of the footnotes defined in the document rendered in `env`, to follow its HTML. */
export function footnoteSection(md: MarkdownIt, env: FootnoteEnv): string {
  const table = footnoteTable(env)
  if (table.size === 0) return ''
  const items = [...table].map(([id, text]) => {
    const safe = escapeHtml(id)
    return `<li id="fn-${safe}">${md.renderInline(text, env)} ` + `<a href="#fnref-${safe}" class="footnote-backref">↩</a></li>`
  })
  return `<section class="footnotes"><hr><ol>${items.join('\n')}</ol></section>\n`
}

/** "[^id]: text" definitions and "[^id]" references. */
export function footnotes(md: MarkdownIt): void {
  function definition(state: StateBlock, startLine: number, _end: number, silent: boolean): boolean {
    if (state.sCount[startLine] - state.blkIndent >= 4) return false
    const line = state.src.slice(state.bMarks[startLine] + state.tShift[startLine], state.eMarks[startLine])
    const m = /^\[\^([^\]]+)\]:(.*)$/.exec(line)
    if (!m) return false
    if (silent) return true
    footnoteTable(state.env).set(m[1], m[2].trim())
    state.line = startLine + 1
    return true
  }

  function reference(state: StateInline, silent: boolean): boolean {
    const src = state.src
    if (src[state.pos] !== '[' || src[state.pos + 1] !== '^') return false
    const close = src.indexOf(']', state.pos + 2)
    if (close < 0 || close >= state.posMax || close === state.pos + 2) return false
    if (!silent) state.push('footnote_ref', 'sup', 0).content = src.slice(state.pos + 2, close)
    state.pos = close + 1
    return true
  }

  md.block.ruler.before('reference', 'footnote_def', definition)
  md.inline.ruler.after('emphasis', 'footnote_ref', reference)
  md.renderer.rules.footnote_ref = (tokens, idx, _options, env) => {
    const id = escapeHtml(tokens[idx].content)
    const title = escapeHtml(footnoteTable(env).get(tokens[idx].content) ?? '')
    return `<sup class="footnote-ref"><a href="#fn-${id}" id="fnref-${id}" title="${title}">` + `[${id}]</a></sup>`
  }

  const render = md.render.bind(md)
  md.render = (src: string, env: FootnoteEnv = {}) => {
    startFootnotes(env)
    return render(src, env) + footnoteSection(md, env)
  }
}

const BOX = /^\[([ xX])\]/

/** Task boxes at the start of a paragraph, list item or table cell. */
export function checkboxes(md: MarkdownIt): void {
  md.core.ruler.after('inline', 'checkbox', (state: StateCore) => {
    let index = 0
    for (const token of state.tokens) {
      if (token.type !== 'inline') continue
      const box = BOX.exec(token.content)
      if (!box) continue
      const rest = token.content
        .slice(3)
        .replace(/^[ \t]+/, '')
        .split('\n', 1)[0]
      const checked = box[1] === ' ' ? '' : ' checked'
      const html = new state.Token('html_inline', '', 0)
      html.meta = { generated: !rest.includes('<') }
      html.content = `<label class="checkbox-container"><input type="checkbox"${checked} ` + `data-checkbox-index="${index++}"><span>${rest}</span></label>`
      token.children = [html]
    }
  })
}

const SIZE = /\s*\|\s*(?:(\d+)x(\d+)|(\d+)x|x(\d+)|(\d+))\s*$/
const VIDEO = /\.(?:mp4|webm|ogg|mov|avi|mkv|flv|wmv)(?:\?.*)?$/i
const AUDIO = /\.(?:mp3|wav|ogg|m4a|flac|aac)(?:\?.*)?$/i

/** "![alt | 300x200](…)" sizes; video and audio addresses become players. */
export function media(md: MarkdownIt): void {
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    const src = String(token.attrGet('src') ?? '')
    let alt = self.renderInlineAsText(token.children ?? [], options, env)
    let width: string | undefined
    let height: string | undefined
    const size = SIZE.exec(alt)
    if (size) {
      alt = alt.slice(0, size.index)
      width = size[1] ?? size[3] ?? size[5]
      height = size[2] ?? size[4]
    }
    if (VIDEO.test(src) || AUDIO.test(src)) {
      const tag = VIDEO.test(src) ? 'video' : 'audio'
      return `<${tag} controls alt="${escapeHtml(alt)}" src="${escapeHtml(src)}"></${tag}>`
    }
    token.attrSet('alt', alt)
    let style = String(token.attrGet('style') ?? '')
    if (width !== undefined) {
      token.attrSet('width', width)
      style += `width:${width}px;`
    }
    if (height !== undefined) {
      token.attrSet('height', height)
      style += `height:${height}px;`
    }
    if (style) token.attrSet('style', style)
    return self.renderToken(tokens, idx, options)
  }
}

const OWN_BLOCKS = /^(?:container_|mermaid_block$|fence$)/

/** `data-source-line` on markdown-it's own block tokens, for scrolling in step. */
export function sourceLines(md: MarkdownIt): void {
  const renderToken = md.renderer.renderToken.bind(md.renderer)
  md.renderer.renderToken = (tokens: Token[], idx: number, options) => {
    const token = tokens[idx]
    if (token.block && token.nesting === 1 && token.map && !OWN_BLOCKS.test(token.type)) {
      token.attrSet('data-source-line', String(token.map[0]))
    }
    return renderToken(tokens, idx, options)
  }
}
