// Inline styling of the live preview over the visible part of the note: heading sizes, hidden
// marks, bullets and boxes, pictures, formulas and the frames of code blocks. A construct shows
// its source while a selection touches one of its lines.
import { syntaxTree } from '@codemirror/language'
import type { EditorState, Range } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import type { SyntaxNode } from '@lezer/common'
import { fenceHighlightLines, fenceTitle, highlightCode, highlighter, onHighlighterLoaded } from '../../lib/markdown/highlight'
import { scanFormulas } from './formulas'
import { ScrollbarWidget } from './fenceScroll'
import { BulletWidget, CheckboxWidget, CopyButton, LanguageButton, MathWidget, PictureWidget, RuleWidget, TitleWidget } from './widgets'
import { linkTarget } from '../linkSyntax'

export const isLocked = (state: EditorState) => state.readOnly || !state.facet(EditorView.editable)

/** The numbers of the lines any selection touches, while the editor is focused and editable. */
export function activeLines(state: EditorState, focused: boolean): Set<number> {
  const lines = new Set<number>()
  if (!focused || isLocked(state)) return lines
  for (const r of state.selection.ranges) {
    const last = state.doc.lineAt(r.to).number
    for (let n = state.doc.lineAt(r.from).number; n <= last; n++) lines.add(n)
  }
  return lines
}

const CODE_PLACES = new Set(['FencedCode', 'InlineCode', 'CodeBlock', 'HTMLBlock', 'Table'])

/** A formula may not start inside code, an HTML block or a table. */
function inCodePlace(state: EditorState, pos: number): boolean {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (CODE_PLACES.has(node.name)) return true
  }
  return false
}

// ---- code highlighting

type Piece = [from: number, to: number, classes: string]

const HIGHLIGHT_CACHE_MAX = 200
export const HIGHLIGHT_CODE_MAX = 20_000
const highlightCache = new Map<string, Piece[] | null>()

/** The coloured pieces of a code text, as offsets into it, or null when they do not line up. */
export function codePieces(code: string, language: string): Piece[] | null {
  const key = language + '\n' + code
  const cached = highlightCache.get(key)
  if (cached !== undefined) return cached
  let pieces: Piece[] | null = null
  // Until highlight.js has come the code stays plain, and that is not remembered.
  if (!highlighter()) return null
  const html = highlightCode(code, language)
  if (html !== undefined) {
    const doc = new DOMParser().parseFromString(`<pre>${html}</pre>`, 'text/html')
    const found: Piece[] = []
    let pos = 0
    const walk = (node: Node, classes: string) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) {
          const len = child.textContent?.length ?? 0
          if (classes && len) found.push([pos, pos + len, classes])
          pos += len
        } else if (child instanceof Element) walk(child, child.getAttribute('class') ?? classes)
      }
    }
    walk(doc.body.firstChild ?? doc.body, '')
    pieces = pos === code.length ? found : null
  }
  if (highlightCache.size >= HIGHLIGHT_CACHE_MAX) highlightCache.clear()
  highlightCache.set(key, pieces)
  return pieces
}

const columns = (line: string) => line.replace(/\t/g, '    ').length

interface Builder {
  state: EditorState
  atRest(from: number, to: number): boolean
  add(range: Range<Decoration>): void
  line(pos: number, cls: string, attributes?: Record<string, string>): void
  hide(from: number, to: number): void
}

function codeBlock(b: Builder, node: SyntaxNode): void {
  const { state } = b
  const doc = state.doc
  const first = doc.lineAt(node.from)
  const last = doc.lineAt(node.to)
  const closed = node.getChildren('CodeMark').length >= 2
  const rest = b.atRest(node.from, node.to)
  const infoNode = node.getChild('CodeInfo')
  const info = infoNode ? state.sliceDoc(infoNode.from, infoNode.to) : ''
  const language = info.trim().split(/[\s{]/)[0]
  if (closed && rest && language.toLowerCase() === 'mermaid') return

  const bodyFirst = first.number + 1
  const bodyLast = closed ? last.number - 1 : last.number
  const bodyLines: string[] = []
  for (let n = bodyFirst; n <= bodyLast; n++) bodyLines.push(doc.line(n).text)
  const code = bodyLines.join('\n')
  if (bodyLines.length > 0 && code.length < HIGHLIGHT_CODE_MAX) {
    const start = doc.line(bodyFirst).from
    for (const [from, to, classes] of codePieces(code, language) ?? []) {
      b.add(Decoration.mark({ class: classes }).range(start + from, start + to))
    }
  }
  const width = Math.max(0, ...bodyLines.map(columns))
  const highlighted = fenceHighlightLines(info)
  const title = fenceTitle(info)
  const lang = language || 'auto'

  const barLine = rest && bodyFirst <= bodyLast ? bodyLast : rest ? 0 : last.number
  if (barLine > 0) b.add(Decoration.widget({ widget: new ScrollbarWidget(), side: 1 }).range(doc.line(barLine).to))
  for (let n = first.number; n <= last.number; n++) {
    const classes = ['cm-fence']
    const head = rest && n === first.number
    const edge = rest && closed && n === last.number
    if (head) classes.push('cm-fence-top')
    if (edge) classes.push('cm-fence-edge')
    if (n === first.number) classes.push('cm-fence-first')
    if (n === last.number && !edge) classes.push('cm-fence-last')
    if (!head && !edge) {
      classes.push('cm-fence-s')
      if (rest) classes.push('cm-fence-n')
      if (rest && n === bodyFirst) classes.push('cm-fence-b1')
      if (rest && n === bodyLast) classes.push('cm-fence-bn', 'cm-fence-last')
    }
    if (highlighted.has(n - first.number) && !(closed && n === last.number)) classes.push('cm-fence-hl')
    const attributes: Record<string, string> = { style: `--fw: ${width}ch` }
    if (rest && (n === first.number || n === bodyFirst)) attributes['data-lang'] = lang
    b.line(doc.line(n).from, classes.join(' '), attributes)
  }
  if (!rest) return
  const widgets = (pos: number, form: 'h' | 'b') => {
    b.add(Decoration.widget({ widget: new LanguageButton(language, form, first.from), side: -3 }).range(pos))
    if (title) b.add(Decoration.widget({ widget: new TitleWidget(title, form), side: -2 }).range(pos))
    b.add(Decoration.widget({ widget: new CopyButton(code, form), side: -1 }).range(pos))
  }
  widgets(first.from, 'h')
  b.hide(first.from, first.to)
  if (bodyFirst <= bodyLast) widgets(doc.line(bodyFirst).from, 'b')
  if (closed) b.hide(last.from, last.to)
}

function visit(b: Builder, node: SyntaxNode): boolean {
  const { state } = b
  const name = node.name
  const heading = /^ATXHeading(\d)$/.exec(name)
  if (heading) {
    b.line(node.from, `cm-h cm-h${heading[1]}`)
    const mark = node.firstChild
    if (mark?.name === 'HeaderMark' && b.atRest(node.from, node.to)) {
      b.hide(mark.from, Math.min(mark.to + 1, state.doc.lineAt(node.from).to))
    }
    return true
  }
  const setext = /^SetextHeading(\d)$/.exec(name)
  if (setext) {
    const last = state.doc.lineAt(node.to).number
    for (let n = state.doc.lineAt(node.from).number; n <= last; n++) b.line(state.doc.line(n).from, `cm-h cm-h${setext[1]}`)
    return true
  }
  const emphasis: Record<string, [string, string]> = {
    StrongEmphasis: ['cm-strong', 'EmphasisMark'],
    Emphasis: ['cm-em', 'EmphasisMark'],
    Strikethrough: ['cm-del', 'StrikethroughMark'],
    InlineCode: ['cm-icode', 'CodeMark'],
  }
  if (emphasis[name]) {
    const [cls, markName] = emphasis[name]
    b.add(Decoration.mark({ class: cls }).range(node.from, node.to))
    if (b.atRest(node.from, node.to)) for (const m of node.getChildren(markName)) b.hide(m.from, m.to)
    return name !== 'InlineCode'
  }
  if (name === 'Link' || name === 'Image') {
    const marks = node.getChildren('LinkMark')
    const url = linkTarget(node)
    if (!url) return true
    const rest = b.atRest(node.from, node.to)
    if (name === 'Link') {
      if (marks[1].from > marks[0].to) b.add(Decoration.mark({ class: 'cm-link' }).range(marks[0].to, marks[1].from))
      if (rest) {
        b.hide(marks[0].from, marks[0].to)
        b.hide(marks[1].from, node.to)
      }
    } else if (rest) {
      const alt = state.sliceDoc(marks[0].to, marks[1].from)
      const src = state.sliceDoc(url.from, url.to).replace(/^<(.*)>$/, '$1')
      b.add(Decoration.replace({ widget: new PictureWidget(alt, src, node.from) }).range(node.from, node.to))
    }
    return false
  }
  if (name === 'Blockquote') {
    const last = state.doc.lineAt(node.to).number
    for (let n = state.doc.lineAt(node.from).number; n <= last; n++) b.line(state.doc.line(n).from, 'cm-quote')
    return true
  }
  if (name === 'QuoteMark') {
    let quote: SyntaxNode | null = node.parent
    while (quote && quote.name !== 'Blockquote') quote = quote.parent
    if (quote && b.atRest(quote.from, quote.to)) b.hide(node.from, Math.min(node.to + 1, state.doc.lineAt(node.from).to))
    return false
  }
  if (name === 'ListMark') {
    if (!b.atRest(node.from, node.from)) return false
    const bullet = /^[-*+]$/.test(state.sliceDoc(node.from, node.to))
    const marker = node.parent?.getChild('Task')?.getChild('TaskMarker')
    if (bullet && marker) {
      const done = /x/i.test(state.sliceDoc(marker.from, marker.to))
      b.add(Decoration.replace({ widget: new CheckboxWidget(done, marker.from) }).range(node.from, marker.to))
      if (done) b.line(node.from, 'cm-done')
    } else if (bullet) b.add(Decoration.replace({ widget: new BulletWidget() }).range(node.from, node.to))
    return false
  }
  if (name === 'HorizontalRule') {
    if (b.atRest(node.from, node.to)) b.add(Decoration.replace({ widget: new RuleWidget() }).range(node.from, node.to))
    return false
  }
  if (name === 'FencedCode') {
    codeBlock(b, node)
    return false
  }
  return true
}

const CONTAINERS = new Set(['Document', 'Blockquote', 'BulletList', 'OrderedList', 'ListItem'])

function buildInline(view: EditorView): DecorationSet {
  const { state } = view
  const active = activeLines(state, view.hasFocus)
  const ranges: Range<Decoration>[] = []
  const formulaSpans: Array<[number, number]> = []
  const overlapsFormula = (from: number, to: number) => formulaSpans.some(([f, t]) => from < t && to > f)
  const atRest = (from: number, to: number) => {
    const last = state.doc.lineAt(to).number
    for (let n = state.doc.lineAt(from).number; n <= last; n++) if (active.has(n)) return false
    return true
  }
  const b: Builder = {
    state,
    atRest,
    add(range) {
      if (!overlapsFormula(range.from, range.to)) ranges.push(range)
    },
    line(pos, cls, attributes) {
      ranges.push(Decoration.line(attributes ? { class: cls, attributes } : { class: cls }).range(pos))
    },
    hide(from, to) {
      if (to > from) b.add(Decoration.replace({}).range(from, to))
    },
  }
  const seen = new Set<string>()
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to;) {
      const line = state.doc.lineAt(pos)
      if (!active.has(line.number) && line.text.includes('$')) {
        for (const f of scanFormulas(line.text)) {
          const at = line.from + f.from
          if (inCodePlace(state, at)) continue
          formulaSpans.push([at, line.from + f.to])
          ranges.push(Decoration.replace({ widget: new MathWidget(f.tex, f.display, at, line.from + f.to) }).range(at, line.from + f.to))
        }
      }
      pos = line.to + 1
    }
    syntaxTree(state).iterate({
      from,
      to,
      enter: (ref) => {
        // Containers reach into several visible ranges; everything else is styled once.
        if (!CONTAINERS.has(ref.name)) {
          const key = `${ref.from}:${ref.type.id}`
          if (seen.has(key)) return false
          seen.add(key)
        }
        return visit(b, ref.node)
      },
    })
  }
  return Decoration.set(ranges, true)
}

export const inlineStyling = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    // The code was drawn plain before highlight.js came: it is coloured at the next update.
    private plain = false
    private readonly stopListening: () => void
    constructor(view: EditorView) {
      this.decorations = buildInline(view)
      this.stopListening = onHighlighterLoaded(() => {
        this.plain = true
        view.dispatch({})
      })
    }
    update(u: ViewUpdate): void {
      const readOnlyChanged = isLocked(u.state) !== isLocked(u.startState)
      if (
        this.plain ||
        u.docChanged ||
        u.selectionSet ||
        u.viewportChanged ||
        u.focusChanged ||
        readOnlyChanged ||
        syntaxTree(u.state) !== syntaxTree(u.startState)
      ) {
        this.plain = false
        this.decorations = buildInline(u.view)
      }
    }
    destroy(): void {
      this.stopListening()
    }
  },
  {
    decorations: (p) => p.decorations,
    // Replaced ranges move the cursor as one unit; marks stay open to the cursor.
    provide: (p) =>
      EditorView.atomicRanges.of((view) => {
        const set = view.plugin(p)?.decorations ?? Decoration.none
        const replaced: Range<Decoration>[] = []
        set.between(0, view.state.doc.length, (from, to, value) => {
          if (to > from && (value.spec.widget || !value.spec.class)) replaced.push(value.range(from, to))
        })
        return Decoration.set(replaced, true)
      }),
  },
)
