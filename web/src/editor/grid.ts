import { EditorView, WidgetType } from '@codemirror/view'
import {
  addColumnRight,
  addRowBelow,
  cycleAlign,
  deleteColumn,
  deleteRow,
  formatTable,
  pasteIntoTable,
  parseTsv,
  sortRows,
  type Align,
  type Table,
} from '../lib/table'
import { cellMarkdown, cellText, lightCell } from './gridCell'

/** The cell the next grid drawn for a table must focus. */
export interface FocusRequest {
  start: number
  row: number
  column: number
  select: boolean
}

let focusRequest: FocusRequest | null = null

export function requestGridFocus(request: FocusRequest | null): void {
  focusRequest = request
}

export function pendingGridFocus(): FocusRequest | null {
  return focusRequest
}

/** Set by the note pane: whether tables are drawn at full width. */
export const gridHooks: { fit: () => boolean } = { fit: () => false }

const FOCUS_TRIES = 20
const FOCUS_EVERY_MS = 30

interface Cell {
  row: number
  column: number
}

const BUTTONS: ReadonlyArray<[string, string, string]> = [
  ['row', '+ строка', 'Добавить строку ниже'],
  ['column', '+ столбец', 'Добавить столбец справа'],
  ['delete-row', '− строка', 'Удалить строку'],
  ['delete-column', '− столбец', 'Удалить столбец'],
  ['align', '⇔', 'Выравнивание столбца'],
  ['sort-asc', '↑ А→Я', 'Отсортировать строки по этому столбцу по возрастанию (шапка остаётся)'],
  ['sort-desc', '↓ Я→А', 'Отсортировать строки по этому столбцу по убыванию (шапка остаётся)'],
  ['source', 'Исходник', ''],
]

const sameTable = (a: Table, b: Table): boolean =>
  a.align.length === b.align.length &&
  a.align.every((x, i) => x === b.align[i]) &&
  a.rows.length === b.rows.length &&
  a.rows.every((r, i) => r.length === b.rows[i].length && r.every((c, j) => c === b.rows[i][j]))

const charLength = (text: string): number => [...text].length

/** Minimum column width in `ch`: its longest word, each counted at most 28. */
export function columnMinWidth(cells: string[]): number {
  let longest = 1
  for (const cell of cells) {
    for (const word of cell.split(/\s+/)) longest = Math.max(longest, Math.min(28, charLength(word)))
  }
  return Math.round(14 * longest) / 10
}

/** Column widths in percent for a table drawn at full width. */
export function fitWidths(table: Table): number[] {
  const count = Math.max(table.align.length, ...table.rows.map((r) => r.length), 1)
  const weights = Array.from({ length: count }, (_, c) => {
    const header = charLength(table.rows[0]?.[c] ?? '')
    const body = table.rows.slice(1).map((r) => charLength(r[c] ?? ''))
    const average = body.length > 0 ? body.reduce((a, b) => a + b, 0) / body.length : header
    return Math.max(average, 0.8 * header, 4)
  })
  const total = weights.reduce((a, b) => a + b, 0)
  return weights.map((w) => Math.round((1000 * w) / total) / 10)
}

/** A Markdown table drawn as editable cells in live preview. */
export class GridWidget extends WidgetType {
  constructor(
    readonly table: Table,
    readonly from: number,
    readonly to: number,
    readonly readOnly: boolean,
  ) {
    super()
  }

  override eq(other: GridWidget): boolean {
    return other.readOnly === this.readOnly && other.from === this.from && other.to === this.to && sameTable(other.table, this.table)
  }

  override get estimatedHeight(): number {
    return 38 * this.table.rows.length + (this.readOnly ? 0 : 30)
  }

  override ignoreEvent(): boolean {
    return true
  }

  override toDOM(view: EditorView): HTMLElement {
    const grid = new Grid(this, view)
    grids.set(grid.dom, grid)
    return grid.dom
  }

  /** A table moved by typing above it keeps its drawing (and the cell being edited). */
  override updateDOM(dom: HTMLElement, view: EditorView): boolean {
    return grids.get(dom)?.moveTo(this, view) ?? false
  }
}

const grids = new WeakMap<HTMLElement, Grid>()

/** One drawing of a grid: it writes its change at most once. */
class Grid {
  readonly dom: HTMLDivElement
  private readonly tableEl: HTMLTableElement
  private readonly cells: HTMLTableCellElement[][] = []
  private readonly buttons: HTMLButtonElement[] = []
  private readonly drawnText: string
  private current: Cell = { row: 1, column: 0 }
  private picked = false
  private written = false
  private selectOnFocus = false

  constructor(
    private widget: GridWidget,
    private readonly view: EditorView,
  ) {
    this.drawnText = view.state.sliceDoc(widget.from, widget.to)
    this.dom = document.createElement('div')
    this.dom.className = 'cm-grid'
    this.dom.setAttribute('contenteditable', 'false')
    this.tableEl = this.dom.appendChild(document.createElement('table'))
    this.drawTable()
    if (!widget.readOnly) this.drawToolbar()
    this.dom.addEventListener('mousedown', (event) => {
      const target = event.target as Element
      if (!target.closest('th, td, button')) event.preventDefault()
    })
    this.takeFocusRequest()
  }

  /** Takes `widget`'s place when it shows the same text at another place. */
  moveTo(widget: GridWidget, view: EditorView): boolean {
    const old = this.widget
    if (view !== this.view || widget.readOnly !== old.readOnly || !sameTable(widget.table, old.table)) return false
    if (view.state.sliceDoc(widget.from, widget.to) !== this.drawnText) return false
    this.widget = widget
    this.takeFocusRequest()
    return true
  }

  private get table(): Table {
    return this.widget.table
  }

  private drawTable(): void {
    const { rows, align } = this.table
    const count = Math.max(align.length, ...rows.map((r) => r.length), 1)
    const minWidths = Array.from({ length: count }, (_, c) => columnMinWidth(rows.map((r) => r[c] ?? '')))
    if (gridHooks.fit()) {
      this.tableEl.classList.add('fit')
      const group = this.tableEl.appendChild(document.createElement('colgroup'))
      for (const width of fitWidths(this.table)) {
        group.appendChild(document.createElement('col')).style.width = `${width}%`
      }
    }
    const head = this.tableEl.appendChild(document.createElement('thead'))
    const body = this.tableEl.appendChild(document.createElement('tbody'))
    rows.forEach((cells, r) => {
      const tr = (r === 0 ? head : body).appendChild(document.createElement('tr'))
      this.cells.push(
        Array.from({ length: count }, (_, c) => {
          const cell = tr.appendChild(document.createElement(r === 0 ? 'th' : 'td'))
          this.setupCell(cell, cells[c] ?? '', align[c] ?? '', minWidths[c], { row: r, column: c })
          return cell
        }),
      )
    })
  }

  private setupCell(cell: HTMLTableCellElement, raw: string, align: Align, minWidth: number, at: Cell): void {
    cell.dataset.raw = raw
    if (align) cell.style.textAlign = align
    cell.style.minWidth = `${minWidth}ch`
    cell.spellcheck = false
    lightCell(cell, raw)
    if (this.widget.readOnly) return
    cell.setAttribute('contenteditable', 'plaintext-only')
    cell.addEventListener('focus', () => this.onFocus(cell, at))
    cell.addEventListener('blur', (event) => this.onBlur(cell, event))
    cell.addEventListener('paste', (event) => this.onPaste(cell, at, event))
    cell.addEventListener('keydown', (event) => this.onKey(cell, at, event))
  }

  private drawToolbar(): void {
    const bar = this.dom.appendChild(document.createElement('div'))
    bar.className = 'cm-grid-bar'
    for (const [action, label, title] of BUTTONS) {
      const button = bar.appendChild(document.createElement('button'))
      button.type = 'button'
      button.textContent = label
      button.dataset.action = action
      if (title) button.title = title
      if (action !== 'source') {
        button.classList.add('cm-grid-dim')
        button.disabled = true
        this.buttons.push(button)
      }
      // The cell keeps the focus, so the action knows which cell it is about.
      button.addEventListener('mousedown', (event) => event.preventDefault())
      button.addEventListener('click', () => this.onButton(action))
    }
  }

  private onButton(action: string): void {
    if (action === 'source') {
      this.view.dispatch({ selection: { anchor: this.widget.from }, scrollIntoView: true })
      this.view.focus()
      return
    }
    if (!this.picked) return
    const { row, column } = this.current
    const table = this.currentTable()
    switch (action) {
      case 'row':
        return this.write(addRowBelow(table, row), { row: Math.max(1, row + 1), column }, true)
      case 'column':
        return this.write(addColumnRight(table, column), { row, column: column + 1 }, true)
      case 'delete-row': {
        const next = deleteRow(table, row)
        return this.write(next, { row: Math.min(row, next.rows.length - 1), column }, true)
      }
      case 'delete-column': {
        const next = deleteColumn(table, column)
        const count = Math.max(1, ...next.rows.map((r) => r.length))
        return this.write(next, { row, column: Math.min(column, count - 1) }, true)
      }
      case 'align':
        return this.write(cycleAlign(table, column), { row, column }, true)
      case 'sort-asc':
      case 'sort-desc':
        return this.write(sortRows(table, column, action === 'sort-asc' ? 'asc' : 'desc'), { row, column }, true)
    }
  }

  /** The table as the cells hold it now. */
  private currentTable(): Table {
    const active = this.dom.ownerDocument.activeElement
    return {
      rows: this.cells.map((row) => row.map((cell) => (cell === active ? cellMarkdown(cell.textContent ?? '') : (cell.dataset.raw ?? '')))),
      align: [...this.table.align],
    }
  }

  /** Whether this drawing may still change the note. */
  private canWrite(): boolean {
    if (this.written || !this.dom.isConnected) return false
    const { from, to } = this.widget
    return to <= this.view.state.doc.length && this.view.state.sliceDoc(from, to) === this.drawnText
  }

  private write(table: Table, focus: Cell, refocus: boolean): void {
    if (!this.canWrite()) return
    const { from, to } = this.widget
    const markdown = formatTable(table)
    if (markdown === this.view.state.sliceDoc(from, to)) {
      if (refocus) this.focusCell(focus, false)
      return
    }
    this.written = true
    if (refocus) requestGridFocus({ start: from, row: focus.row, column: focus.column, select: false })
    this.view.dispatch({ changes: { from, to, insert: markdown }, userEvent: 'input' })
  }

  private leave(direction: 'below' | 'above'): void {
    if (!this.canWrite()) return
    this.written = true
    const { from, to } = this.widget
    const markdown = formatTable(this.currentTable())
    const doc = this.view.state.doc
    if (direction === 'above') {
      this.view.dispatch({
        changes: { from, to, insert: `\n\n${markdown}` },
        selection: { anchor: from },
        scrollIntoView: true,
        userEvent: 'input',
      })
    } else {
      const after = doc.sliceString(to, to + 200)
      const tail = /^\n[ \t]*(\n|$)/.test(after) ? '' : to === doc.length ? '\n\n' : '\n'
      const end = from + markdown.length
      const length = doc.length - (to - from) + markdown.length + tail.length
      this.view.dispatch({
        changes: { from, to, insert: markdown + tail },
        selection: { anchor: Math.min(end + 2, length) },
        scrollIntoView: true,
        userEvent: 'input',
      })
    }
    this.view.focus()
  }

  private focusCell(at: Cell, select: boolean): boolean {
    const cell = this.cells[at.row]?.[at.column]
    if (!cell) return false
    this.selectOnFocus = select
    cell.focus()
    this.selectOnFocus = false
    return cell.ownerDocument.activeElement === cell
  }

  private takeFocusRequest(): void {
    const request = focusRequest
    if (!request || request.start !== this.widget.from || this.widget.readOnly) return
    let tries = 0
    const attempt = () => {
      if (focusRequest !== request) return
      tries++
      if (this.dom.isConnected && this.focusCell(request, request.select)) {
        focusRequest = null
        return
      }
      if (tries >= FOCUS_TRIES) {
        focusRequest = null
        return
      }
      setTimeout(attempt, FOCUS_EVERY_MS)
    }
    setTimeout(attempt, 0)
  }

  private onFocus(cell: HTMLTableCellElement, at: Cell): void {
    this.current = at
    if (!this.picked) {
      this.picked = true
      for (const b of this.buttons) {
        b.disabled = false
        b.classList.remove('cm-grid-dim')
      }
    }
    this.dom.classList.add('cm-grid-focus')
    cell.textContent = cellText(cell.dataset.raw ?? '')
    const selection = cell.ownerDocument.getSelection()
    if (!selection) return
    const range = cell.ownerDocument.createRange()
    range.selectNodeContents(cell)
    if (!this.selectOnFocus) range.collapse(false)
    selection.removeAllRanges()
    selection.addRange(range)
  }

  private onBlur(cell: HTMLTableCellElement, event: FocusEvent): void {
    cell.dataset.raw = cellMarkdown(cell.textContent ?? '')
    lightCell(cell, cell.dataset.raw)
    const next = event.relatedTarget as Node | null
    if (next && this.dom.contains(next)) return
    this.dom.classList.remove('cm-grid-focus')
    this.write(this.currentTable(), this.current, false)
  }

  private onPaste(cell: HTMLTableCellElement, at: Cell, event: ClipboardEvent): void {
    const rows = parseTsv(event.clipboardData?.getData('text/plain') ?? '')
    if (!rows) return
    event.preventDefault()
    cell.dataset.raw = cellMarkdown(cell.textContent ?? '')
    this.write(pasteIntoTable(this.currentTable(), at.row, at.column, rows), at, true)
  }

  private onKey(cell: HTMLTableCellElement, at: Cell, event: KeyboardEvent): void {
    if (event.isComposing) return
    const lastRow = this.cells.length - 1
    const lastColumn = (this.cells[0]?.length ?? 1) - 1
    let target: Cell | 'below' | 'above' | null
    const plain = !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey
    if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      if (event.shiftKey) {
        if (at.column > 0) target = { row: at.row, column: at.column - 1 }
        else if (at.row > 0) target = { row: at.row - 1, column: lastColumn }
        else target = null
      } else if (at.column < lastColumn) target = { row: at.row, column: at.column + 1 }
      else target = { row: at.row + 1, column: 0 }
    } else if (event.key === 'Enter' && plain) {
      target = { row: at.row + 1, column: at.column }
    } else if (event.key === 'ArrowDown' && plain) {
      target = at.row < lastRow ? { row: at.row + 1, column: at.column } : 'below'
    } else if (event.key === 'ArrowUp' && plain) {
      target = at.row > 0 ? { row: at.row - 1, column: at.column } : 'above'
    } else if (event.key === 'Escape') {
      target = 'below'
    } else {
      return
    }
    event.preventDefault()
    event.stopPropagation()
    if (target === null) return
    cell.dataset.raw = cellMarkdown(cell.textContent ?? '')
    if (target === 'below' || target === 'above') return this.leave(target)
    let table = this.currentTable()
    if (target.row > lastRow) table = addRowBelow(table, lastRow)
    this.write(table, target, true)
  }
}

/**
 * Swallows a left press beside a grid, at its height, which would otherwise
 * put the cursor into the table's hidden source.
 */
export const gridMouseGuard = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (event.button !== 0 || (event.target as Element).closest?.('.cm-grid')) return false
    for (const grid of view.contentDOM.querySelectorAll('.cm-grid')) {
      const box = grid.getBoundingClientRect()
      if (event.clientY >= box.top && event.clientY <= box.bottom) {
        event.preventDefault()
        return true
      }
    }
    return false
  },
})

const mix = (percent: number, base = 'var(--raised, var(--panel, #fff))') => `color-mix(in srgb, var(--sea, #02aeb6) ${percent}%, ${base})`

export const gridTheme = EditorView.baseTheme({
  '.cm-grid': { padding: '6px 0', position: 'relative' },
  '.cm-grid table': {
    borderCollapse: 'separate',
    borderSpacing: '0',
    border: `1px solid ${mix(55)}`,
    borderRadius: '10px',
    overflow: 'hidden',
    background: 'var(--raised, var(--panel, #fff))',
  },
  '.cm-grid table.fit': { width: '100%', tableLayout: 'fixed' },
  '.cm-grid th, .cm-grid td': {
    fontFamily: 'var(--ui, system-ui, sans-serif)',
    fontSize: '15px',
    lineHeight: '1.5',
    padding: '8px 12px',
    textAlign: 'left',
    verticalAlign: 'top',
    background: 'var(--raised, var(--panel, #fff))',
    overflowWrap: 'anywhere',
    borderRight: `1px solid ${mix(40)}`,
    borderBottom: `1px solid ${mix(40)}`,
    outline: 'none',
    whiteSpace: 'pre-wrap',
  },
  '.cm-grid tr > :last-child': { borderRight: 'none' },
  '.cm-grid tbody tr:last-child > *': { borderBottom: 'none' },
  '.cm-grid th': { background: mix(24), fontWeight: '600' },
  '.cm-grid tbody tr:nth-child(even) td': {
    background: `color-mix(in srgb, var(--sea, #02aeb6) var(--zebra, 7%), var(--raised, var(--panel, #fff)))`,
  },
  '.cm-grid th:focus, .cm-grid td:focus': {
    boxShadow: 'inset 0 0 0 2px var(--sea, #02aeb6)',
    background: mix(10),
  },
  '.cm-grid code': {
    fontFamily: 'var(--code, monospace)',
    fontSize: '0.88em',
    background: 'color-mix(in srgb, var(--ink, var(--text, #14262e)) 8%, transparent)',
    borderRadius: '4px',
    padding: '0 3px',
  },
  '.cm-grid-bar': {
    display: 'flex',
    flexWrap: 'wrap',
    gap: '4px',
    marginTop: '6px',
    visibility: 'hidden',
  },
  '.cm-grid:hover .cm-grid-bar, .cm-grid.cm-grid-focus .cm-grid-bar': { visibility: 'visible' },
  '.cm-grid-bar button': {
    fontSize: '12px',
    borderRadius: '6px',
    padding: '2px 8px',
    border: `1px solid ${mix(40)}`,
    background: 'var(--raised, var(--panel, #fff))',
    color: 'inherit',
    cursor: 'pointer',
  },
  '.cm-grid-bar button.cm-grid-dim': { opacity: '0.4', cursor: 'default' },
})
