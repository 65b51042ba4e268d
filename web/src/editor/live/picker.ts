// The language picker of a code block: a search field over the fence languages.
import type { EditorView } from '@codemirror/view'
import { pickerEntries } from '../fenceLanguages'
import { ensurePanelStyle } from './panelStyle'

let closeOpen: (() => void) | null = null

/** The change that sets the language of the fence line starting at `lineFrom`. */
export function languageChange(line: string, lineFrom: number, id: string): { from: number; to: number; insert: string } | null {
  const m = /^(\s*(?:`{3,}|~{3,}))(\s*)([^\s{]*)/.exec(line)
  if (!m) return null
  const start = lineFrom + m[1].length + m[2].length
  if (m[3] === '') return { from: lineFrom + m[1].length, to: lineFrom + m[1].length, insert: id }
  return { from: start, to: start + m[3].length, insert: id }
}

export function openLanguagePicker(view: EditorView, fenceFrom: number, button: HTMLElement): void {
  closeOpen?.()
  ensurePanelStyle()
  const line = view.state.doc.lineAt(fenceFrom)
  const current = (/^\s*(?:`{3,}|~{3,})\s*([^\s{]*)/.exec(line.text)?.[1] ?? '').toLowerCase()
  const box = document.createElement('div')
  box.className = 'lang-pop'
  const search = document.createElement('input')
  search.placeholder = 'Язык…'
  search.setAttribute('aria-label', 'Язык блока кода')
  const list = document.createElement('div')
  list.setAttribute('role', 'listbox')
  box.append(search, list)
  let chosen = 0
  let entries = pickerEntries('')

  function draw(): void {
    list.replaceChildren()
    entries.forEach((entry, i) => {
      const option = document.createElement('div')
      option.setAttribute('role', 'option')
      option.className = (i === chosen ? 'sel' : '') + (entry.id === current ? ' cur' : '')
      const label = document.createElement('span')
      label.textContent = entry.label
      const id = document.createElement('span')
      id.className = 'id'
      id.textContent = entry.id
      option.append(label, id)
      option.addEventListener('mousedown', (e) => {
        e.preventDefault()
        apply(entry.id)
      })
      list.append(option)
      if (i === chosen) option.scrollIntoView?.({ block: 'nearest' })
    })
  }
  function close(): void {
    if (!box.isConnected) return
    box.remove()
    document.removeEventListener('mousedown', outside, true)
    closeOpen = null
    view.focus()
  }
  function apply(id: string): void {
    const fresh = view.state.doc.lineAt(Math.min(fenceFrom, view.state.doc.length))
    const change = languageChange(fresh.text, fresh.from, id)
    close()
    if (change) view.dispatch({ changes: change, userEvent: 'input' })
  }
  const outside = (e: MouseEvent) => {
    if (!box.contains(e.target as Node)) close()
  }
  search.addEventListener('input', () => {
    entries = pickerEntries(search.value)
    chosen = 0
    draw()
  })
  search.addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (e.key === 'ArrowDown') chosen = Math.min(entries.length - 1, chosen + 1)
    else if (e.key === 'ArrowUp') chosen = Math.max(0, chosen - 1)
    else if (e.key === 'Enter') {
      if (entries[chosen]) apply(entries[chosen].id)
    } else if (e.key === 'Escape') close()
    else return
    e.preventDefault()
    if (box.isConnected) draw()
  })
  draw()
  document.body.append(box)
  const r = button.getBoundingClientRect()
  const left = Math.min(Math.max(8, r.right - 210), window.innerWidth - 218)
  box.style.left = `${left}px`
  if (window.innerHeight - r.bottom < 304) box.style.top = `${Math.max(8, r.top - 4 - box.offsetHeight)}px`
  else box.style.top = `${r.bottom + 4}px`
  document.addEventListener('mousedown', outside, true)
  closeOpen = close
  search.focus()
}
