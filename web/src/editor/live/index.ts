// The live preview as one extension list, and the insertion of constructs with their panels.
import { syntaxTree } from '@codemirror/language'
import { EditorSelection, type Extension } from '@codemirror/state'
import { EditorView, keymap, type Command } from '@codemirror/view'
import { gridMouseGuard, gridTheme, requestGridFocus } from '../grid'
import { typeBelowFinalTable } from '../tableRule'
import { constructChange, type ConstructKind } from '../commands'
import type { NoteEditor } from '../noteEditor'
import { blockField, blockFocus, diagramLookWatch } from './blocks'
import { inlineStyling } from './inline'
import { openDiagramPanel, openFormulaPanel } from './panels'
import { hoverHeadTheme, liveTheme } from './theme'
import { fenceScroll, fenceScrollTheme } from './fenceScroll'

const inFenceBody = (view: EditorView, pos: number) => {
  const line = view.state.doc.lineAt(pos)
  for (let node = syntaxTree(view.state).resolveInner(pos, -1); node; node = node.parent!) {
    if (node.name === 'FencedCode') return view.state.doc.lineAt(node.from).number < line.number
    if (!node.parent) break
  }
  return false
}

/** Home and End in a code block's body go to the start and end of the whole line, not of its visual part. */
function lineEdge(toEnd: boolean, extend: boolean): Command {
  return (view) => {
    const main = view.state.selection.main
    if (!inFenceBody(view, main.head)) return false
    const line = view.state.doc.lineAt(main.head)
    const head = toEnd ? line.to : line.from
    view.dispatch({ selection: extend ? EditorSelection.range(main.anchor, head) : EditorSelection.cursor(head), scrollIntoView: true })
    return true
  }
}

const fenceKeys = keymap.of([
  { key: 'Home', run: lineEdge(false, false), shift: lineEdge(false, true) },
  { key: 'End', run: lineEdge(true, false), shift: lineEdge(true, true) },
  { mac: 'Mod-ArrowLeft', run: lineEdge(false, false), shift: lineEdge(false, true) },
  { mac: 'Mod-ArrowRight', run: lineEdge(true, false), shift: lineEdge(true, true) },
])

/** The block under the pointer shows the hover form of its buttons. */
const fenceHover = EditorView.domEventHandlers({
  mousemove(e, view) {
    const line = (e.target as Element).closest?.('.cm-line')
    let first: Element | null = null
    if (line?.classList.contains('cm-fence-n')) {
      first = line
      while (first && !first.classList.contains('cm-fence-b1')) first = first.previousElementSibling
    }
    for (const hot of view.contentDOM.querySelectorAll('.cm-hot')) if (hot !== first) hot.classList.remove('cm-hot')
    first?.classList.add('cm-hot')
  },
  mouseleave(_e, view) {
    for (const hot of view.contentDOM.querySelectorAll('.cm-hot')) hot.classList.remove('cm-hot')
  },
})

export function livePreview(): Extension {
  return [
    inlineStyling,
    blockField,
    blockFocus,
    diagramLookWatch,
    typeBelowFinalTable,
    gridMouseGuard,
    liveTheme,
    hoverHeadTheme,
    gridTheme,
    fenceHover,
    fenceScroll,
    fenceScrollTheme,
    fenceKeys,
  ]
}

/** Where a panel opens for a construct: under its first character, else near the editor's top. */
function anchorAt(view: EditorView, pos: number): DOMRect {
  const at = view.coordsAtPos(pos)
  if (at) return new DOMRect(at.left, at.top, 0, at.bottom - at.top)
  const box = view.dom.getBoundingClientRect()
  return new DOMRect(box.left + box.width / 2, box.top + 80, 0, 0)
}

export function insertConstruct(editor: NoteEditor, kind: ConstructKind): void {
  const made = constructChange(kind, editor.value, editor.selectionStart, editor.selectionEnd)
  editor.apply(made.change)
  const { from, to } = made.construct
  const view = editor.view
  if (kind === 'table') {
    requestGridFocus({ start: from, row: 0, column: 0, select: true })
    return
  }
  if (kind === 'code') return
  view.requestMeasure({
    read: () => anchorAt(view, from),
    write: (anchor) => {
      if (kind === 'diagram') openDiagramPanel(view, from, to, anchor, made.fresh)
      else openFormulaPanel(view, from, to, anchor, made.fresh)
    },
  })
}
