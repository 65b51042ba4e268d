import type { MarkdownIt, StateBlock, Token } from 'markdown-it'
import container from 'markdown-it-container'
import { escapeHtml, fenceHighlightLines, fenceTitle } from './highlight'
import type { RenderEnv } from './env'

const firstWord = (params: string): string => params.trim().split(/\s+/, 1)[0] ?? ''
const afterFirstWord = (params: string): string => params.trim().replace(/^\S+/, '').trim()

const CALLOUTS: ReadonlyArray<[string, string]> = [
  ['green', 'TIP'],
  ['grey', 'INFO'],
  ['blue', 'INFO'],
  ['yellow', 'WARNING'],
  ['red', 'DANGER'],
  ['details', 'Details'],
  ['teal', 'INFO'],
]
const LAYOUTS = ['no-print', 'center', 'columns', 'column']

/** Coloured callouts, the collapsible block and the layout blocks. */
export function admonitions(md: MarkdownIt): void {
  for (const [name, defaultTitle] of CALLOUTS) {
    md.use(container, name, {
      validate: (params: string) => firstWord(params) === name,
      render(tokens: Token[], idx: number, _o: unknown, env: RenderEnv) {
        const token = tokens[idx]
        if (token.nesting !== 1) return name === 'details' ? '</details>\n' : '</div>\n</div>\n'
        const title = md.renderInline(afterFirstWord(token.info) || defaultTitle, env)
        if (name === 'details') {
          return `<details class="details custom-block no-print"><summary>${title}</summary>\n`
        }
        return `<div class="${name} custom-block"><p class="custom-block-title">${title}</p>\n` + `<div class="custom-block-content">\n`
      },
    })
  }
  for (const name of LAYOUTS) {
    md.use(container, name, {
      validate: (params: string) => firstWord(params) === name,
      render: (tokens: Token[], idx: number) => (tokens[idx].nesting === 1 ? `<div class="${name}">\n` : '</div>\n'),
    })
  }
}

const INFO_ICON =
  '<svg class="svg-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" ' +
  'style="vertical-align: middle;"><circle cx="8" cy="8" r="7" fill="none" ' +
  'stroke="currentColor" stroke-width="1.5"/><rect x="7.25" y="7" width="1.5" height="5" ' +
  'fill="currentColor"/><circle cx="8" cy="4.75" r="1" fill="currentColor"/></svg>'
const WARNING_ICON =
  '<svg class="svg-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" ' +
  'style="vertical-align: middle;"><path d="M8 1.5 15 14.5H1z" fill="none" ' +
  'stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/><rect x="7.25" y="6" ' +
  'width="1.5" height="4.5" fill="currentColor"/><circle cx="8" cy="12.25" r="0.9" ' +
  'fill="currentColor"/></svg>'

const NAMED: ReadonlyArray<[string, string, string]> = [
  ['definition', 'red', INFO_ICON],
  ['property', 'blue', INFO_ICON],
  ['theorem', 'teal', INFO_ICON],
  ['warning', 'orange', WARNING_ICON],
  ['info-red', 'red', INFO_ICON],
  ['info-blue', 'blue', INFO_ICON],
  ['info-teal', 'teal', INFO_ICON],
]

/** Titled blocks such as "::: theorem Pythagoras"; a bare name is no block. */
export function namedBlocks(md: MarkdownIt): void {
  for (const [name, colour, icon] of NAMED) {
    const opens = new RegExp(`^${name.replace(/-/g, '\\-')}\\s+\\S`)
    md.use(container, name, {
      validate: (params: string) => opens.test(params.trim()),
      render(tokens: Token[], idx: number) {
        const token = tokens[idx]
        if (token.nesting !== 1) return '</div>\n</div>\n'
        const title = escapeHtml(afterFirstWord(token.info))
        return (
          `<div class="markdown-container"><strong class="${colour} title" ` +
          `style="display: inline-flex; align-items: baseline;">${icon}${title}</strong>\n` +
          `<div class="markdown-container-content">\n`
        )
      },
    })
  }
}

const FLAGS = new Set(['rounded', 'shadow', 'bordered', 'nowrap', 'wrap'])
const ATTRIBUTE_PIECE = /title="([^"]*)"|([A-Za-z0-9_-]+)=([^\s"]+)|(\S+)/g

export interface BlockAttributes {
  title: string | undefined
  classes: string[]
}

/** Reads `title="…"`, `key=value` pairs and flags after an attribute block's name. */
export function parseBlockAttributes(params: string): BlockAttributes {
  let title: string | undefined
  const pairs = new Map<string, string>()
  const flags = new Set<string>()
  ATTRIBUTE_PIECE.lastIndex = 0
  let m: RegExpExecArray | null
  while ((m = ATTRIBUTE_PIECE.exec(params)) !== null) {
    if (m[1] !== undefined) title ??= m[1]
    else if (m[2] !== undefined) pairs.set(m[2], m[3])
    else if (FLAGS.has(m[4])) flags.add(m[4])
  }
  const classes = [...[...pairs].map(([k, v]) => `${k}-${v}`), ...flags]
  return { title, classes }
}

/** frame, card and panel blocks whose parameters become classes. */
export function attributeBlocks(md: MarkdownIt): void {
  for (const name of ['frame', 'card', 'panel']) {
    md.use(container, name, {
      validate: (params: string) => firstWord(params) === name,
      render(tokens: Token[], idx: number) {
        const token = tokens[idx]
        if (token.nesting !== 1) return '</div>\n'
        const { title, classes } = parseBlockAttributes(afterFirstWord(token.info))
        const cls = escapeHtml(['block', name, ...classes].join(' '))
        const head = title !== undefined ? `<div class="block-title">${escapeHtml(title)}</div>\n` : ''
        return `<div class="${cls}">\n${head}`
      },
    })
  }
}

/** ```mermaid and :::mermaid blocks, kept as their source for whoever draws them. */
export function mermaidBlocks(md: MarkdownIt): void {
  function rule(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
    if (state.sCount[startLine] - state.blkIndent >= 4) return false
    const start = state.bMarks[startLine] + state.tShift[startLine]
    const max = state.eMarks[startLine]
    const ch = state.src[start]
    if (ch !== ':' && ch !== '`') return false
    let pos = start
    while (pos < max && state.src[pos] === ch) pos++
    const count = pos - start
    if (count < 3 || !/^mermaid[ \t]*$/.test(state.src.slice(pos, max))) return false
    if (silent) return true

    let next = startLine
    let closed = false
    for (;;) {
      next++
      if (next >= endLine) break
      const lineStart = state.bMarks[next] + state.tShift[next]
      const lineMax = state.eMarks[next]
      if (lineStart < lineMax && state.sCount[next] < state.blkIndent) break
      if (state.sCount[next] - state.blkIndent >= 4) continue
      const text = state.src.slice(lineStart, lineMax).trim()
      if (text.length >= count && [...text].every((c) => c === ch)) {
        closed = true
        break
      }
    }
    const token = state.push('mermaid_block', 'pre', 0)
    token.block = true
    token.content = state.getLines(startLine + 1, next, state.sCount[startLine], true)
    token.markup = state.src.slice(start, pos)
    token.map = [startLine, next + (closed ? 1 : 0)]
    state.line = next + (closed ? 1 : 0)
    return true
  }
  md.block.ruler.before('fence', 'mermaid_block', rule, {
    alt: ['paragraph', 'reference', 'blockquote', 'list'],
  })
  md.renderer.rules.mermaid_block = (tokens, idx) => `<pre class="mermaid">${escapeHtml(tokens[idx].content)}</pre>\n`
}

const COPY_ICON =
  '<svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><rect x="5" y="5" ' +
  'width="9" height="9" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.5"/>' +
  '<path d="M11 3.5V3a1.5 1.5 0 0 0-1.5-1.5h-6A1.5 1.5 0 0 0 2 3v6.5A1.5 1.5 0 0 0 3.5 11H4" ' +
  'fill="none" stroke="currentColor" stroke-width="1.5"/></svg>'
const CHECK_ICON =
  '<svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true"><path ' +
  'd="M3 8.5 6.5 12 13 4.5" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round" stroke-linejoin="round"/></svg>'

/** Wraps every fence in a frame with its language, copy button, markers and gutter. */
export function codeFrame(md: MarkdownIt): void {
  const fence = md.renderer.rules.fence!
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    const info = token.info
    const code = token.content.replace(/\n$/, '')
    const n = Math.max(1, code.split('\n').length)
    const label = info.trim().split(/[\s{]/, 1)[0] || 'text'
    const title = fenceTitle(info)
    const marked = [...fenceHighlightLines(info)].filter((l) => l <= n).sort((a, b) => a - b)
    const full = !(env as RenderEnv | undefined)?.forServer

    let head = `<span class="code-lang">${escapeHtml(label)}</span>`
    if (full && title) head += `<span class="code-title">${escapeHtml(title)}</span>`
    head +=
      '<button class="code-copy-btn" aria-label="Copy code" title="Copy code">' +
      `<span class="btn-icon">${COPY_ICON}</span>` +
      `<span class="btn-icon-success">${CHECK_ICON}</span></button>`

    let body = ''
    if (full && marked.length > 0) {
      body += '<div class="code-hl" aria-hidden="true">' + marked.map((l) => `<i style="--n:${l - 1}"></i>`).join('') + '</div>'
    }
    if (full) {
      const numbers = Array.from({ length: n }, (_, i) => `<span>${i + 1}</span>`).join('\n')
      body += `<div class="code-gutter" aria-hidden="true">${numbers}</div>`
    }
    body += fence(tokens, idx, options, env, self)
    return `<div class="code-block-wrapper"><div class="code-head">${head}</div>` + `<div class="code-body">${body}</div></div>\n`
  }
}
