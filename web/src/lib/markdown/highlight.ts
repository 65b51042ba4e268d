import type { HLJSApi } from 'highlight.js'
import { shallowRef } from 'vue'

// highlight.js with its languages is most of what the page's code weighs, so it is fetched when
// code is first shown rather than at start. A render that reads it before then draws the code
// plain; read inside a component's render or a computed value, it is drawn again once loaded.
const loaded = shallowRef<HLJSApi | null>(null)
let loading: Promise<HLJSApi> | null = null
const loadListeners = new Set<() => void>()

/** Fetches highlight.js once; a failed fetch is tried again by the next caller. */
export function loadHighlighter(): Promise<HLJSApi> {
  loading ??= import('./lazyHighlighter').then(
    ({ createHighlighter }) => {
      const hljs = createHighlighter()
      loaded.value = hljs
      for (const listener of [...loadListeners]) listener()
      return hljs
    },
    (e: unknown) => {
      loading = null
      throw e
    },
  )
  return loading
}

/** highlight.js when it has come, else null (and its fetch begun). */
export function highlighter(): HLJSApi | null {
  const hljs = loaded.value
  if (!hljs) loadHighlighter().catch(() => undefined)
  return hljs
}

/** Called once highlight.js has come; answers the function that stops listening. */
export function onHighlighterLoaded(listener: () => void): () => void {
  loadListeners.add(listener)
  return () => loadListeners.delete(listener)
}

const HAS_FENCE = /^ {0,3}(```|~~~)/m

/** Waits for highlight.js when the Markdown has code to colour; a failed fetch leaves it plain. */
export async function highlighterFor(markdown: string): Promise<void> {
  if (HAS_FENCE.test(markdown)) await loadHighlighter().catch(() => undefined)
}

/** Fence names people actually write, mapped to the highlight.js language. */
export const languageAliases: Readonly<Record<string, string>> = Object.freeze({
  ...Object.fromEntries(
    [
      'shell',
      'zsh',
      'console',
      'terminal',
      'fish',
      'ksh',
      'shellscript',
      'shell-script',
      'shellsession',
      'bashrc',
      'zshrc',
      'profile',
      'cron',
      'crontab',
      'posix',
    ].map((n) => [n, 'bash']),
  ),
  pwsh: 'powershell',
  ps1: 'powershell',
  ...Object.fromEntries(['ansible', 'k8s', 'kubernetes', 'compose', 'docker-compose', 'yml'].map((n) => [n, 'yaml'])),
  ...Object.fromEntries(['sshconfig', 'ssh-config', 'conf', 'cfg', 'config', 'env', 'dotenv', 'systemd', 'service', 'unit', 'desktop'].map((n) => [n, 'ini'])),
  jsonc: 'json',
  json5: 'json',
  vue: 'xml',
  svg: 'xml',
  ...Object.fromEntries(['text', 'txt', 'plain', 'log', 'output', 'none'].map((n) => [n, 'plaintext'])),
})

const WRAPPERS = new Set(['sudo', 'doas', 'env', 'time', 'exec', 'nohup', 'xargs', 'command', 'nice', 'watch', 'builtin', 'stdbuf'])
const KEYWORDS = new Set(['if', 'then', 'else', 'elif', 'do', 'while', 'until', '{', '!'])

export function normalizeLanguage(language: string): string {
  const l = language.trim().toLowerCase()
  return Object.hasOwn(languageAliases, l) ? languageAliases[l] : l
}

export function isBash(language: string): boolean {
  return language !== '' && highlighter()?.getLanguage(language)?.name === 'Bash'
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function stripTags(html: string): string {
  return html
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#x27;/g, "'")
    .replace(/&amp;/g, '&')
}

/** End of the span starting at `start` (just past its matching `</span>`). */
function spanEnd(html: string, start: number): number {
  let depth = 0
  let i = start
  while (i < html.length) {
    if (html.startsWith('<span', i)) {
      depth++
      i = html.indexOf('>', i) + 1
      if (i === 0) return html.length
    } else if (html.startsWith('</span>', i)) {
      depth--
      i += 7
      if (depth === 0) return i
    } else {
      const next = html.indexOf('<', i + 1)
      i = next < 0 ? html.length : next
    }
  }
  return html.length
}

const PIECE = /(\s+)|(&amp;&amp;|&amp;|\|\||\||;|\(|\))|((?:(?!&amp;)[^\s|;()])+)/g
const ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/
const COMMAND_START = /^[A-Za-z0-9_./~]/
const OPTION = /^(--?[A-Za-z0-9][A-Za-z0-9_-]*)([\s\S]*)$/

/**
 * Marks commands and options in highlighted shell code, which highlight.js
 * leaves as plain words.
 */
export function markShell(html: string): string {
  let out = ''
  let command = true
  let continued = false
  let i = 0
  while (i < html.length) {
    if (html.startsWith('<span', i)) {
      const end = spanEnd(html, i)
      const span = html.slice(i, end)
      out += span
      i = end
      continued = false
      const cls = /^<span class="([^"]*)"/.exec(span)?.[1] ?? ''
      const text = stripTags(span)
      if (/\bhljs-keyword\b/.test(cls)) command = KEYWORDS.has(text)
      else if (/\bhljs-built_in\b/.test(cls)) command = WRAPPERS.has(text)
      else if (!/\bhljs-comment\b/.test(cls)) command = false
      continue
    }
    let next = html.indexOf('<span', i)
    if (next < 0) next = html.length
    const plain = html.slice(i, next)
    i = next
    PIECE.lastIndex = 0
    let m: RegExpExecArray | null
    let last = 0
    while ((m = PIECE.exec(plain)) !== null) {
      out += plain.slice(last, m.index)
      last = PIECE.lastIndex
      const [piece, blanks, separator, word] = m
      if (blanks !== undefined) {
        out += piece
        if (piece.includes('\n')) {
          if (!continued) command = true
          continued = false
        }
      } else if (separator !== undefined) {
        out += piece
        command = true
        continued = false
      } else if (word !== undefined) {
        if (word.endsWith('\\')) {
          out += word
          continued = true
          continue
        }
        continued = false
        if (word === '$' || word === '#') {
          out += word
        } else if (command && ASSIGNMENT.test(word)) {
          out += word
        } else if (command) {
          command = WRAPPERS.has(word)
          out += COMMAND_START.test(word) ? `<span class="hljs-title function_">${word}</span>` : word
        } else {
          const opt = OPTION.exec(word)
          out += opt ? `<span class="hljs-flag">${opt[1]}</span>${opt[2]}` : word
        }
      }
    }
    out += plain.slice(last)
  }
  return out
}

// Detection tries every language highlight.js has, some tens of milliseconds for a short fence
// and growing with the code, and every save renders every fence of the note again: results are
// remembered, and long code is judged by its start.
const DETECTIONS_KEPT = 400
const DETECTION_KEPT_BELOW = 20_000
export const DETECTION_SAMPLE = 2_000
const detections = new Map<string, string>()

/** Code of an unnamed or unknown language, highlighted by highlight.js's automatic detection. */
export function highlightDetected(code: string): string {
  const known = detections.get(code)
  if (known !== undefined) {
    detections.delete(code)
    detections.set(code, known)
    return known
  }
  const hljs = highlighter()
  if (!hljs) return escapeHtml(code)
  const html = detect(hljs, code)
  if (code.length < DETECTION_KEPT_BELOW) {
    if (detections.size >= DETECTIONS_KEPT) detections.delete(detections.keys().next().value!)
    detections.set(code, html)
  }
  return html
}

function detect(hljs: HLJSApi, code: string): string {
  if (code.length <= DETECTION_SAMPLE) return hljs.highlightAuto(code).value
  const language = hljs.highlightAuto(code.slice(0, DETECTION_SAMPLE)).language
  if (language === undefined) return escapeHtml(code)
  return hljs.highlight(code, { language, ignoreIllegals: true }).value
}

/** Highlighted HTML for the editor's fences, or undefined to leave the code plain. */
export function highlightCode(code: string, language: string): string | undefined {
  try {
    const lang = normalizeLanguage(language)
    if (lang === 'plaintext') return undefined
    const hljs = highlighter()
    if (!hljs) return undefined
    if (lang === '' || !hljs.getLanguage(lang)) return highlightDetected(code)
    const html = hljs.highlight(code, { language: lang, ignoreIllegals: true }).value
    return isBash(lang) ? markShell(html) : html
  } catch {
    return undefined
  }
}

/** The `title=` value of a fence's info string, or ''. */
export function fenceTitle(info: string): string {
  const m = /title=(?:"([^"]*)"|'([^']*)'|(\S+))/.exec(info)
  if (!m) return ''
  return (m[1] ?? m[2] ?? m[3] ?? '').trim()
}

const MAX_RANGE = 5000
const MAX_LINES = 5000

/** Line numbers named by the first `{1,3-5}` group of a fence's info string. */
export function fenceHighlightLines(info: string): Set<number> {
  const lines = new Set<number>()
  const group = /\{([\d, -]*)\}/.exec(info)
  if (!group) return lines
  const add = (n: number): boolean => {
    if (lines.size >= MAX_LINES) return false
    if (n !== 0) lines.add(n)
    return true
  }
  for (const part of group[1].split(',')) {
    const range = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(part)
    if (range) {
      const a = Number(range[1])
      const b = Math.min(Number(range[2]), a + MAX_RANGE)
      for (let n = a; n <= b; n++) if (!add(n)) return lines
      continue
    }
    const single = /^\s*(\d+)\s*$/.exec(part)
    if (single && !add(Number(single[1]))) return lines
  }
  return lines
}
