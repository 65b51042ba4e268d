// The note editor: CodeMirror over a note's Markdown, with the input handling notes need. The
// note pane makes one per open note; find and replace reach it through `currentEditor`.
import { defaultKeymap, history, historyKeymap, insertNewline } from '@codemirror/commands'
import { HighlightStyle, syntaxHighlighting, syntaxTree } from '@codemirror/language'
import { Compartment, EditorState, Prec, type Extension, type Text } from '@codemirror/state'
import { drawSelection, EditorView, keymap, placeholder as placeholderText } from '@codemirror/view'
import { tags } from '@lezer/highlight'
import { shallowRef } from 'vue'
import type { ConstructKind, TextChange } from './commands'
import { fenceSuggestion } from './fenceSuggest'
import { insertConstruct, livePreview } from './live'
import { linkTarget } from './linkSyntax'
import { noteMarkdown } from './noteLanguage'

export interface NoteEditorOptions {
  doc: string
  live: boolean
  placeholder: string
  label: string
  /** The text after a change; it turns into a string only when read, not at every key. */
  onChange?: (text: Text) => void
  onKeydown?: (event: KeyboardEvent, editor: NoteEditor) => boolean
  onPaste?: (event: ClipboardEvent, editor: NoteEditor) => boolean
  onDragOver?: (event: DragEvent, editor: NoteEditor) => boolean
  onDragLeave?: (event: DragEvent, editor: NoteEditor) => void
  onDrop?: (event: DragEvent, editor: NoteEditor) => boolean
  onOpenLink?: (address: string) => void
}

export interface NoteEditor {
  readonly view: EditorView
  readonly value: string
  readonly selectionStart: number
  readonly selectionEnd: number
  readonly readOnly: boolean
  setSelectionRange(anchor: number, head: number): void
  focus(): void
  reveal(from: number, to: number): void
  apply(change: TextChange): void
  /**
   * Runs a command over the line that holds the selection alone, its offsets in that line, and
   * applies its change there: a key in a long note need not copy the whole text. False when the
   * selection leaves the line or the command has nothing to do.
   */
  applyOnLine(command: (line: string, start: number, end: number) => TextChange | null): boolean
  insertConstruct(kind: ConstructKind): void
  setText(text: string, reset: boolean): void
  setLive(on: boolean): void
  /** Read-only; `copyable` keeps selecting and copying, which only a protected note forbids. */
  setReadOnly(on: boolean, copyable?: boolean): void
  readonly scroller: HTMLElement
  scrollToPos(pos: number): void
  topsOf(positions: readonly number[]): number[]
  refresh(): void
  destroy(): void
}

/** The note editor that is open, if any. */
export const currentEditor = shallowRef<NoteEditor | null>(null)

export function selectedEditorText(): string {
  const editor = currentEditor.value
  if (!editor) return ''
  return editor.value.slice(editor.selectionStart, editor.selectionEnd)
}

/** The smallest replacement turning one text into the other: a common prefix, then a suffix that does not overlap it. */
export function minimalChange(from: string, to: string): { from: number; to: number; insert: string } | null {
  if (from === to) return null
  const limit = Math.min(from.length, to.length)
  let prefix = 0
  while (prefix < limit && from.charCodeAt(prefix) === to.charCodeAt(prefix)) prefix++
  let suffix = 0
  while (suffix < limit - prefix && from.charCodeAt(from.length - 1 - suffix) === to.charCodeAt(to.length - 1 - suffix)) suffix++
  return { from: prefix, to: from.length - suffix, insert: to.slice(prefix, to.length - suffix) }
}

const syntaxStyle = HighlightStyle.define([
  { tag: tags.heading, fontWeight: '650', color: 'var(--ink, var(--text))' },
  { tag: tags.strong, fontWeight: '650' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through', color: 'var(--ink-3, var(--muted))' },
  { tag: [tags.link, tags.url], color: 'var(--accent)' },
  { tag: [tags.monospace, tags.quote], color: 'var(--ink-2, var(--text))' },
  { tag: [tags.processingInstruction, tags.contentSeparator, tags.meta], color: 'var(--ink-3, var(--muted))' },
])

const baseTheme = EditorView.theme({
  '&': { height: '100%', background: 'var(--paper, var(--panel))', color: 'var(--ink, var(--text))' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': {
    fontFamily: 'var(--mono, ui-monospace, monospace)',
    fontVariantLigatures: 'var(--code-ligatures, normal)',
    lineHeight: '1.8',
    fontSize: 'var(--mono-size, 13.5px)',
  },
  '.cm-content': {
    caretColor: 'var(--accent)',
    tabSize: '2',
    padding: '18px var(--ed-pad, 28px) 40px',
  },
  '.cm-line': { padding: '0' },
  '.cm-cursor, .cm-dropCursor': { borderLeft: '2px solid var(--accent)' },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
    background: 'color-mix(in srgb, var(--accent) 28%, transparent)',
  },
  '&.cm-locked .cm-cursorLayer, &.cm-locked .cm-selectionLayer': { display: 'none' },
  '&.cm-locked .cm-content': { userSelect: 'none', webkitUserSelect: 'none' },
})

const prevent = (e: Event) => {
  e.preventDefault()
  return true
}

function readOnlyPart(on: boolean, copyable: boolean): Extension {
  if (!on) return []
  if (copyable) return EditorState.readOnly.of(true)
  return [
    EditorState.readOnly.of(true),
    EditorView.editorAttributes.of({ class: 'cm-locked' }),
    EditorView.domEventHandlers({ copy: prevent, cut: prevent, dragstart: prevent, selectstart: prevent }),
  ]
}

/** The address of the Markdown link under a position, or null. */
export function linkAddressAt(state: EditorState, pos: number): string | null {
  for (let node: ReturnType<typeof syntaxTree>['topNode'] | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === 'Link' || node.name === 'Autolink' || node.name === 'Image') {
      const url = linkTarget(node)
      return url ? state.sliceDoc(url.from, url.to) : null
    }
    if (node.name === 'URL') return state.sliceDoc(node.from, node.to)
  }
  return null
}

export function createNoteEditor(host: HTMLElement, options: NoteEditorOptions): NoteEditor {
  const livePart = new Compartment()
  const lockPart = new Compartment()
  let locked = false
  let copyable = false
  let live = options.live
  let external = false
  // eslint-disable-next-line prefer-const
  let editor: NoteEditor

  const handlers = Prec.high(
    EditorView.domEventHandlers({
      keydown: (e) => !!options.onKeydown?.(e, editor),
      paste: (e) => !!options.onPaste?.(e, editor),
      dragover: (e) => !!options.onDragOver?.(e, editor),
      dragleave: (e) => {
        options.onDragLeave?.(e, editor)
        return false
      },
      drop: (e) => !!options.onDrop?.(e, editor),
      mousedown: (e, view) => {
        if (e.button !== 0) return false
        if (!(e.metaKey || e.ctrlKey || (locked && !e.shiftKey))) return false
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY })
        if (pos === null) return false
        const address = linkAddressAt(view.state, pos)
        if (!address) return false
        e.preventDefault()
        options.onOpenLink?.(address)
        return true
      },
    }),
  )
  const enter = Prec.highest(keymap.of([{ key: 'Enter', run: (view) => (view.state.readOnly ? true : insertNewline(view)) }]))

  const extensions = (): Extension => [
    history(),
    drawSelection(),
    EditorView.lineWrapping,
    noteMarkdown(),
    livePart.of(live ? livePreview() : []),
    fenceSuggestion(),
    lockPart.of(readOnlyPart(locked, copyable)),
    syntaxHighlighting(syntaxStyle),
    baseTheme,
    placeholderText(options.placeholder),
    EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off', 'aria-label': options.label }),
    handlers,
    enter,
    keymap.of([...defaultKeymap, ...historyKeymap]),
    EditorView.updateListener.of((update) => {
      if (update.docChanged && !external) options.onChange?.(update.state.doc)
    }),
  ]

  const view = new EditorView({ parent: host, state: EditorState.create({ doc: options.doc, extensions: extensions() }) })

  const fromOutside = (run: () => void) => {
    external = true
    try {
      run()
    } finally {
      external = false
    }
  }

  /** Puts `change`, made over `before` (the text from `at` on), in place of it: as typed, with its selection. */
  const applyWithin = (at: number, before: string, change: TextChange) => {
    const diff = minimalChange(before, change.text)
    const selection = { anchor: at + change.start, head: at + change.end }
    const changes = diff && { from: at + diff.from, to: at + diff.to, insert: diff.insert }
    view.dispatch(changes ? { changes, selection, userEvent: 'input', scrollIntoView: true } : { selection, scrollIntoView: true })
    view.focus()
  }

  editor = {
    view,
    get value() {
      return view.state.doc.toString()
    },
    get selectionStart() {
      return view.state.selection.main.from
    },
    get selectionEnd() {
      return view.state.selection.main.to
    },
    get readOnly() {
      return locked
    },
    setSelectionRange(anchor, head) {
      const len = view.state.doc.length
      view.dispatch({ selection: { anchor: Math.min(anchor, len), head: Math.min(head, len) } })
    },
    focus: () => view.focus(),
    reveal(from, to) {
      const len = view.state.doc.length
      view.dispatch({
        selection: { anchor: Math.min(from, len), head: Math.min(to, len) },
        effects: EditorView.scrollIntoView(Math.min(from, len), { y: 'center' }),
      })
    },
    apply(change) {
      applyWithin(0, view.state.doc.toString(), change)
    },
    applyOnLine(command) {
      const { from, to } = view.state.selection.main
      const line = view.state.doc.lineAt(from)
      if (to > line.to) return false
      const change = command(line.text, from - line.from, to - line.from)
      if (!change) return false
      applyWithin(line.from, line.text, change)
      return true
    },
    insertConstruct(kind) {
      if (!locked) insertConstruct(editor, kind)
    },
    setText(text, reset) {
      if (reset) {
        view.setState(EditorState.create({ doc: text, extensions: extensions() }))
        return
      }
      const diff = minimalChange(view.state.doc.toString(), text)
      if (diff) fromOutside(() => view.dispatch({ changes: diff }))
    },
    setLive(on) {
      if (on === live) return
      live = on
      view.dispatch({ effects: livePart.reconfigure(on ? livePreview() : []) })
    },
    setReadOnly(on, canCopy = false) {
      if (on === locked && canCopy === copyable) return
      locked = on
      copyable = canCopy
      view.dispatch({ effects: lockPart.reconfigure(readOnlyPart(on, canCopy)) })
    },
    get scroller() {
      return view.scrollDOM
    },
    scrollToPos(pos) {
      const at = Math.max(0, Math.min(pos, view.state.doc.length))
      view.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'start', yMargin: 12 }) })
    },
    topsOf(positions) {
      const top = view.documentTop - view.scrollDOM.getBoundingClientRect().top
      return positions.map((p) => top + view.lineBlockAt(Math.min(p, view.state.doc.length)).top)
    },
    refresh: () => view.requestMeasure(),
    destroy: () => view.destroy(),
  }
  return editor
}
