// The formula and diagram panels: a floating box over the note where a construct is edited with
// a live drawing. One panel at a time; it writes back only over the text it was opened on.
import type { EditorView } from '@codemirror/view'
import katex from 'katex'
import { sanitizeDiagram, sanitizeDisplay } from '../../lib/sanitize'
import { keyLabel } from '../../lib/keys'
import { diagramError, renderDiagram } from './diagram'
import { ensurePanelStyle } from './panelStyle'

/** A construct just inserted: cancelling the panel puts `replaced` back over from–to. */
export interface FreshRecord {
  from: number
  to: number
  replaced: string
}

interface OpenPanel {
  box: HTMLElement
  close(): void
}

let open: OpenPanel | null = null

export const FORMULA_BUTTONS: ReadonlyArray<[symbol: string, template: string, title: string]> = [
  ['a⁄b', '\\frac{|}{}', 'Дробь'],
  ['√', '\\sqrt{|}', 'Корень'],
  ['xⁿ', '^{|}', 'Степень'],
  ['xₙ', '_{|}', 'Индекс'],
  ['∑', '\\sum_{|}^{}', 'Сумма'],
  ['∫', '\\int_{|}^{}', 'Интеграл'],
  ['lim', '\\lim_{| \\to }', 'Предел'],
  ['( )', '\\left(|\\right)', 'Скобки'],
  ['α', '\\alpha ', 'alpha'],
  ['β', '\\beta ', 'beta'],
  ['π', '\\pi ', 'pi'],
  ['σ', '\\sigma ', 'sigma'],
  ['μ', '\\mu ', 'mu'],
  ['Δ', '\\Delta ', 'Delta'],
  ['∞', '\\infty ', 'Бесконечность'],
  ['≤', '\\le ', 'Меньше или равно'],
  ['≥', '\\ge ', 'Больше или равно'],
  ['≠', '\\ne ', 'Не равно'],
  ['×', '\\times ', 'Умножение'],
  ['±', '\\pm ', 'Плюс-минус'],
  ['→', '\\to ', 'Стрелка'],
]

export const DIAGRAM_TEMPLATES: ReadonlyArray<[label: string, lines: string[]]> = [
  ['Блок-схема', ['flowchart LR', '  A[Начало] --> B{Условие}', '  B -- да --> C[Действие]', '  B -- нет --> D[Конец]']],
  ['Последовательность', ['sequenceDiagram', '  Клиент->>Сервер: запрос', '  Сервер-->>Клиент: ответ']],
  ['Состояния', ['stateDiagram-v2', '  [*] --> Ожидание', '  Ожидание --> Работа', '  Работа --> [*]']],
  ['Круговая', ['pie title Доли', '  "Первая" : 40', '  "Вторая" : 60']],
  ['Ганта', ['gantt', '  title План', '  dateFormat YYYY-MM-DD', '  Задача 1 :a1, 2026-01-01, 7d', '  Задача 2 :after a1, 5d']],
]

/** The TeX of a formula construct, without its delimiters. */
export function formulaSource(construct: string): { tex: string; block: boolean } {
  const block = construct.startsWith('$$')
  const d = block ? 2 : 1
  return { tex: construct.slice(d, construct.length - d).trim(), block }
}

/** What the formula panel writes back for the construct it was opened on. */
export function appliedFormula(construct: string, tex: string): string {
  const block = construct.startsWith('$$')
  if (block && (construct.includes('\n') || tex.includes('\n'))) return `$$\n${tex}\n$$`
  const d = block ? '$$' : '$'
  return d + tex.replace(/[ \t]*\n[ \t]*/g, ' ') + d
}

/** A diagram block's source between its fences, and its opening fence marks with their indentation. */
export function diagramSource(block: string): { source: string; fence: string } {
  const lines = block.split('\n')
  const fence = /^\s*(`{3,}|~{3,})/.exec(lines[0])?.[0] ?? '```'
  const body = lines.length > 1 && /^\s*(`{3,}|~{3,})\s*$/.test(lines[lines.length - 1]) ? lines.slice(1, -1) : lines.slice(1)
  return { source: body.join('\n'), fence }
}

export function appliedDiagram(fence: string, source: string): string {
  return `${fence}mermaid\n${source.replace(/\n+$/, '')}\n${fence}`
}

/** A KaTeX message without its fixed prefix. */
export function katexMessage(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e)
  return text.replace(/^KaTeX parse error: /, '')
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag)
  if (className) el.className = className
  if (text !== undefined) el.textContent = text
  return el
}

/** Below the anchor, else above it, else at the window's bottom; centred on it, 12 px inside the window. */
function place(box: HTMLElement, anchor: DOMRect): void {
  const w = box.offsetWidth
  const h = box.offsetHeight
  const left = Math.min(Math.max(12, anchor.left + anchor.width / 2 - w / 2), window.innerWidth - w - 12)
  let top = anchor.bottom + 8
  if (top + h > window.innerHeight - 12) {
    top = anchor.top - 8 - h
    if (top < 12) top = window.innerHeight - h - 12
  }
  box.style.left = `${Math.max(12, left)}px`
  box.style.top = `${Math.max(12, top)}px`
}

interface PanelParts {
  box: HTMLElement
  body: HTMLElement
  done: HTMLButtonElement
  field: HTMLTextAreaElement
  placeAgain(): void
  finish(apply: boolean): void
}

function openPanel(
  view: EditorView,
  from: number,
  to: number,
  anchor: HTMLElement | DOMRect,
  fresh: FreshRecord | undefined,
  setup: { width: number; heading: string; hint: string; initial: string; newText: () => string | null },
): PanelParts {
  open?.close()
  ensurePanelStyle()
  const original = view.state.sliceDoc(from, to)
  const freshText = fresh ? view.state.sliceDoc(fresh.from, fresh.to) : ''
  const anchorRect = () => (anchor instanceof HTMLElement && anchor.isConnected ? anchor.getBoundingClientRect() : anchorBox)
  const anchorBox = anchor instanceof HTMLElement ? anchor.getBoundingClientRect() : anchor

  const box = make('div', 'mp')
  box.style.width = `${Math.min(setup.width, window.innerWidth - 24)}px`
  box.setAttribute('role', 'dialog')
  const head = make('div', 'mp-head')
  head.append(make('span', 'mp-title', setup.heading), make('span', 'mp-keys', `${keyLabel('↵')} — готово · Esc — отмена`))
  const body = make('div', 'mp-body')
  const field = make('textarea', 'mp-field')
  field.spellcheck = false
  field.value = setup.initial
  const foot = make('div', 'mp-foot')
  const toText = make('button', 'mp-btn', 'К тексту')
  toText.type = 'button'
  toText.title = 'Показать исходный текст в заметке'
  const cancel = make('button', 'mp-btn', 'Отмена')
  cancel.type = 'button'
  const done = make('button', 'mp-btn mp-primary', 'Готово')
  done.type = 'button'
  foot.append(make('span', 'mp-hint', setup.hint), toText, cancel, done)
  box.append(head, body, foot)

  let closed = false
  const outside = (e: MouseEvent) => {
    if (!box.contains(e.target as Node)) finish(false)
  }
  function remove(): void {
    if (closed) return
    closed = true
    box.remove()
    document.removeEventListener('mousedown', outside, true)
    if (open?.box === box) open = null
  }
  function finish(apply: boolean): void {
    if (closed) return
    const unchanged = view.state.sliceDoc(from, to) === original
    if (apply) {
      const text = setup.newText()
      remove()
      if (text !== null && unchanged) view.dispatch({ changes: { from, to, insert: text }, userEvent: 'input' })
    } else {
      remove()
      if (fresh && view.state.sliceDoc(fresh.from, fresh.to) === freshText) {
        view.dispatch({ changes: { from: fresh.from, to: fresh.to, insert: fresh.replaced }, userEvent: 'input' })
      }
    }
    view.focus()
  }
  toText.addEventListener('click', () => {
    remove()
    view.dispatch({ selection: { anchor: Math.min(from, view.state.doc.length) }, scrollIntoView: true })
    view.focus()
  })
  cancel.addEventListener('click', () => finish(false))
  done.addEventListener('click', () => finish(true))
  box.addEventListener('keydown', (e) => {
    e.stopPropagation()
    if (e.key === 'Escape') {
      e.preventDefault()
      finish(false)
    } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault()
      if (!done.disabled) finish(true)
    }
  })
  document.body.append(box)
  setTimeout(() => {
    if (!closed) document.addEventListener('mousedown', outside, true)
  }, 0)
  const placeAgain = () => place(box, anchorRect())
  open = { box, close: remove }
  return { box, body, done, field, placeAgain, finish }
}

/** Opens the formula panel on the formula at from–to. */
export function openFormulaPanel(view: EditorView, from: number, to: number, anchor: HTMLElement | DOMRect, fresh?: FreshRecord): void {
  const construct = view.state.sliceDoc(from, to)
  const { tex, block } = formulaSource(construct)
  const parts = openPanel(view, from, to, anchor, fresh, {
    width: 560,
    heading: block ? 'Формула (блок)' : 'Формула',
    hint: 'Пишите TeX или нажимайте кнопки выше',
    initial: tex,
    newText: () => appliedFormula(construct, parts.field.value.trim()),
  })
  const { body, field, done } = parts
  field.rows = 3
  field.placeholder = 'Например: \\frac{a}{b}'
  const buttons = make('div', 'mp-buttons')
  for (const [symbol, template, title] of FORMULA_BUTTONS) {
    const b = make('button', 'mp-sym', symbol)
    b.type = 'button'
    b.title = title
    b.addEventListener('mousedown', (e) => e.preventDefault())
    b.addEventListener('click', () => {
      const caret = template.indexOf('|')
      const text = template.replace('|', '')
      const s = field.selectionStart
      field.setRangeText(text, s, field.selectionEnd, 'end')
      const at = s + (caret >= 0 ? caret : text.length)
      field.setSelectionRange(at, at)
      field.focus()
      draw()
    })
    buttons.append(b)
  }
  const preview = make('div', 'mp-preview')
  body.append(field, buttons, preview)
  function draw(): void {
    const text = field.value.trim()
    preview.classList.remove('bad')
    if (text === '') {
      preview.textContent = 'Введите формулу'
      done.disabled = true
      return
    }
    try {
      preview.innerHTML = sanitizeDisplay(katex.renderToString(text, { throwOnError: true, displayMode: block, trust: false }))
      done.disabled = false
    } catch (e) {
      preview.classList.add('bad')
      preview.textContent = katexMessage(e)
      done.disabled = true
    }
  }
  field.addEventListener('input', draw)
  draw()
  parts.placeAgain()
  field.focus()
  if (fresh) field.select()
  else field.setSelectionRange(field.value.length, field.value.length)
}

export const DIAGRAM_REDRAW_MS = 250

/** Opens the diagram panel on the mermaid block at from–to. */
export function openDiagramPanel(view: EditorView, from: number, to: number, anchor: HTMLElement | DOMRect, fresh?: FreshRecord): void {
  const { source, fence } = diagramSource(view.state.sliceDoc(from, to))
  const parts = openPanel(view, from, to, anchor, fresh, {
    width: 760,
    heading: 'Схема (Mermaid)',
    hint: 'Схема перерисовывается по мере набора',
    initial: source,
    newText: () => (parts.field.value.trim() === '' ? null : appliedDiagram(fence, parts.field.value)),
  })
  const { body, field, done } = parts
  field.placeholder = 'flowchart LR\n  A --> B'
  field.rows = 12
  done.disabled = true
  const templates = make('div', 'mp-buttons')
  for (const [label, lines] of DIAGRAM_TEMPLATES) {
    const b = make('button', 'mp-tpl', label)
    b.type = 'button'
    b.title = 'Заменить текст шаблоном'
    b.addEventListener('click', () => {
      field.value = lines.join('\n')
      field.focus()
      schedule()
    })
    templates.append(b)
  }
  const columns = make('div', 'mp-cols')
  const preview = make('div', 'mp-preview mp-diagram')
  columns.append(field, preview)
  body.append(templates, columns)
  let drawing = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  async function draw(): Promise<void> {
    const number = ++drawing
    const text = field.value
    done.disabled = true
    if (text.trim() === '') {
      preview.classList.remove('bad')
      preview.textContent = 'Введите текст схемы'
      return
    }
    let svg: string | null = null
    let failure = ''
    try {
      svg = await renderDiagram(text)
    } catch (e) {
      failure = diagramError(e)
    }
    if (number !== drawing || !parts.box.isConnected) return
    preview.classList.toggle('bad', svg === null)
    if (svg === null) preview.textContent = failure
    else {
      preview.innerHTML = sanitizeDiagram(svg)
      done.disabled = false
    }
    parts.placeAgain()
  }
  function schedule(): void {
    if (timer) clearTimeout(timer)
    timer = setTimeout(() => void draw(), DIAGRAM_REDRAW_MS)
  }
  field.addEventListener('input', schedule)
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') {
      e.preventDefault()
      field.setRangeText('  ', field.selectionStart, field.selectionEnd, 'end')
      schedule()
    }
  })
  void draw()
  parts.placeAgain()
  field.focus()
  if (fresh) field.select()
  else field.setSelectionRange(field.value.length, field.value.length)
}

/** Closes the open panel, if any, without writing anything. */
export function closePanel(): void {
  open?.close()
}
