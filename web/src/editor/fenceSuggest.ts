// The language suggestion after an opening code fence: a small list under the cursor while the
// language word is typed, whose keys come before every other key of the editor.
import { syntaxTree } from '@codemirror/language'
import { Prec, type EditorState, type Extension } from '@codemirror/state'
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view'
import { fenceCandidates, type FenceLanguage } from './fenceLanguages'
import { ensurePanelStyle } from './live/panelStyle'

export interface FenceContext {
  /** Where the typed word starts and ends. */
  from: number
  to: number
  word: string
  closed: boolean
}

const OPENING = /^( {0,3}(?:`{3,}|~{3,}))([A-Za-z0-9_+#.-]*)$/

export function fenceContext(state: EditorState): FenceContext | null {
  const sel = state.selection
  if (sel.ranges.length !== 1 || !sel.main.empty || state.readOnly) return null
  const line = state.doc.lineAt(sel.main.head)
  if (sel.main.head !== line.to) return null
  const m = OPENING.exec(line.text)
  if (!m) return null
  for (let node = syntaxTree(state).resolveInner(line.from, 1); node; node = node.parent!) {
    if (node.name === 'FencedCode') {
      if (node.from !== line.from) return null
      return { from: line.from + m[1].length, to: line.to, word: m[2], closed: node.getChildren('CodeMark').length >= 2 }
    }
    if (!node.parent) break
  }
  return null
}

/** The change of accepting a language: the id for the word, and a closing fence when there is none. */
export function acceptChange(context: FenceContext, id: string): { from: number; to: number; insert: string; cursor: number } {
  const insert = context.closed ? id : id + '\n\n```'
  return { from: context.from, to: context.to, insert, cursor: context.from + id.length + (context.closed ? 0 : 1) }
}

class Suggestion {
  box: HTMLElement | null = null
  items: FenceLanguage[] = []
  chosen = 0
  context: FenceContext | null = null
  frame = 0

  constructor(readonly view: EditorView) {}

  update(u: ViewUpdate): void {
    if (u.focusChanged && !u.view.hasFocus) return this.close()
    if (!u.docChanged && !u.selectionSet) return
    const typed = u.transactions.some((tr) => tr.isUserEvent('input') || tr.isUserEvent('delete'))
    if (!typed && !this.box) return
    const context = fenceContext(u.state)
    const items = context ? fenceCandidates(context.word) : []
    if (!context || items.length === 0 || (items.length === 1 && items[0].id === context.word)) return this.close()
    const same = this.box && this.items.length === items.length && this.items.every((l, i) => l.id === items[i].id)
    this.context = context
    this.items = items
    if (!same) this.chosen = 0
    cancelAnimationFrame(this.frame)
    this.frame = requestAnimationFrame(() => this.draw())
  }

  draw(): void {
    if (!this.context) return
    ensurePanelStyle()
    if (!this.box) {
      this.box = document.createElement('div')
      this.box.className = 'lang-pop lang-sug'
      this.box.setAttribute('role', 'listbox')
      document.body.append(this.box)
    }
    const box = this.box
    box.replaceChildren()
    this.items.forEach((lang, i) => {
      const option = document.createElement('div')
      option.setAttribute('role', 'option')
      option.className = i === this.chosen ? 'sel' : ''
      option.setAttribute('aria-selected', String(i === this.chosen))
      const label = document.createElement('span')
      label.textContent = lang.label
      const id = document.createElement('span')
      id.className = 'id'
      id.textContent = lang.id
      option.append(label, id)
      option.addEventListener('mousedown', (e) => {
        e.preventDefault()
        this.accept(i)
      })
      box.append(option)
    })
    const at = this.view.coordsAtPos(this.view.state.selection.main.head)
    if (!at) return
    const below = window.innerHeight - at.bottom >= 240
    box.style.top = below ? `${at.bottom + 4}px` : `${at.top - 4 - box.offsetHeight}px`
    box.style.left = `${Math.min(Math.max(8, at.left), window.innerWidth - 228)}px`
  }

  accept(index: number): void {
    const lang = this.items[index]
    const context = fenceContext(this.view.state)
    this.close()
    if (!lang || !context) return
    const change = acceptChange(context, lang.id)
    this.view.dispatch({
      changes: { from: change.from, to: change.to, insert: change.insert },
      selection: { anchor: change.cursor },
      userEvent: 'input.complete',
      scrollIntoView: true,
    })
  }

  key(e: KeyboardEvent): boolean {
    if (!this.box) return false
    const n = this.items.length
    if (e.key === 'ArrowDown') this.chosen = (this.chosen + 1) % n
    else if (e.key === 'ArrowUp') this.chosen = (this.chosen - 1 + n) % n
    else if (e.key === 'Enter' || e.key === 'Tab') this.accept(this.chosen)
    else if (e.key === 'Escape') this.close()
    else return false
    e.preventDefault()
    if (this.box) this.draw()
    return true
  }

  close(): void {
    cancelAnimationFrame(this.frame)
    this.box?.remove()
    this.box = null
    this.context = null
  }

  destroy(): void {
    this.close()
  }
}

const suggestion = ViewPlugin.fromClass(Suggestion)

export function fenceSuggestion(): Extension {
  return [
    suggestion,
    Prec.highest(
      EditorView.domEventHandlers({
        keydown: (e, view) => view.plugin(suggestion)?.key(e) ?? false,
      }),
    ),
  ]
}
