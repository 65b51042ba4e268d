import { afterEach, describe, expect, it, vi } from 'vitest'
import { EditorSelection, EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { ensureSyntaxTree } from '@codemirror/language'
import { GridWidget, columnMinWidth, fitWidths, gridHooks, pendingGridFocus, requestGridFocus } from './grid'
import { lightCell } from './gridCell'
import { tableGrids, tableRecord, tableReplacements } from './tableRule'

// jsdom lays nothing out; the editor only needs the calls to exist.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList
Range.prototype.getBoundingClientRect = () => new DOMRect()

const TABLE = '| Имя | Число |\n| :-- | --: |\n| **a** | 10 |\n| b |'

function editor(doc: string, readOnly = false) {
  const parent = document.body.appendChild(document.createElement('div'))
  const changes: string[] = []
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        markdown({ base: markdownLanguage }),
        tableGrids(),
        EditorState.readOnly.of(readOnly),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) changes.push(u.state.doc.toString())
        }),
      ],
    }),
  })
  ensureSyntaxTree(view.state, view.state.doc.length, 5000)
  view.dispatch({}) // let the field see the finished tree
  return { view, changes, grid: () => view.dom.querySelector<HTMLElement>('.cm-grid') }
}

const cells = (grid: HTMLElement) => [...grid.querySelectorAll<HTMLElement>('th, td')]

afterEach(() => {
  document.body.replaceChildren()
  requestGridFocus(null)
  gridHooks.fit = () => false
})

describe('the table rule', () => {
  const state = (doc: string, anchor = 0) =>
    EditorState.create({ doc, selection: EditorSelection.cursor(anchor), extensions: markdown({ base: markdownLanguage }) })

  it('pads every row and the alignment to the widest row', () => {
    const s = state('| a |\n|---|\n| 1 | 2 | 3 |')
    ensureSyntaxTree(s, s.doc.length, 5000)
    expect(tableRecord(s, 0, s.doc.length)).toEqual({
      rows: [
        ['a', '', ''],
        ['1', '2', '3'],
      ],
      align: ['', '', ''],
    })
  })

  it.each([
    ['cursor inside while editing', 6, true, 0],
    ['cursor at the table start while editing', 3, true, 0],
    ['cursor inside, not editing', 6, false, 1],
    ['cursor in the text before', 0, true, 1],
    ['bare cursor at the end of the text, at the table end', -1, true, 1],
  ])('%s', (_name, at, editing, grids) => {
    const doc = `x\n\n${TABLE}`
    const s = state(doc, at < 0 ? doc.length : at)
    ensureSyntaxTree(s, s.doc.length, 5000)
    expect(tableReplacements(s, editing, false)).toHaveLength(grids)
  })

  it('counts a selection reaching into the table as touching it', () => {
    const doc = `x\n\n${TABLE}\n\nafter`
    const s = EditorState.create({
      doc,
      selection: EditorSelection.range(0, 4),
      extensions: markdown({ base: markdownLanguage }),
    })
    ensureSyntaxTree(s, s.doc.length, 5000)
    expect(tableReplacements(s, true, false)).toHaveLength(0)
    const end = s.update({ selection: EditorSelection.cursor(doc.length) }).state
    expect(tableReplacements(end, true, false)).toHaveLength(1)
  })

  it('keeps tables inside quotes and lists as text', () => {
    const s = state('> | a |\n> |---|\n\n- | b |\n  |---|')
    ensureSyntaxTree(s, s.doc.length, 5000)
    expect(tableReplacements(s, false, false)).toHaveLength(0)
  })
})

describe('GridWidget', () => {
  const table = { rows: [['a'], ['b']], align: [''] as [''] }
  it('is the same grid only with the same flag, range and record', () => {
    const w = new GridWidget(table, 0, 10, false)
    expect(w.eq(new GridWidget({ rows: [['a'], ['b']], align: [''] }, 0, 10, false))).toBe(true)
    expect(w.eq(new GridWidget(table, 0, 10, true))).toBe(false)
    expect(w.eq(new GridWidget(table, 1, 10, false))).toBe(false)
    expect(w.eq(new GridWidget(table, 0, 11, false))).toBe(false)
    expect(w.eq(new GridWidget({ rows: [['a'], ['c']], align: [''] }, 0, 10, false))).toBe(false)
    expect(w.eq(new GridWidget({ rows: [['a'], ['b']], align: ['left'] }, 0, 10, false))).toBe(false)
  })
})

describe('drawing', () => {
  it('draws header and body cells with their Markdown, alignment and a light rendering', () => {
    const { grid } = editor(TABLE)
    const all = cells(grid()!)
    expect(all.map((c) => c.tagName)).toEqual(['TH', 'TH', 'TD', 'TD', 'TD', 'TD'])
    expect(all.map((c) => c.dataset.raw)).toEqual(['Имя', 'Число', '**a**', '10', 'b', ''])
    expect(all.map((c) => c.style.textAlign)).toEqual(['left', 'right', 'left', 'right', 'left', 'right'])
    expect(all[2].innerHTML).toBe('<strong>a</strong>')
    expect(all.every((c) => c.getAttribute('contenteditable') === 'plaintext-only' && !c.spellcheck)).toBe(true)
    expect(grid()!.getAttribute('contenteditable')).toBe('false')
  })

  it('offers the toolbar with its labels and titles, dimmed until a cell is picked', () => {
    const { grid } = editor(TABLE)
    const buttons = [...grid()!.querySelectorAll<HTMLButtonElement>('.cm-grid-bar button')]
    expect(buttons.map((b) => [b.textContent, b.title])).toEqual([
      ['+ строка', 'Добавить строку ниже'],
      ['+ столбец', 'Добавить столбец справа'],
      ['− строка', 'Удалить строку'],
      ['− столбец', 'Удалить столбец'],
      ['⇔', 'Выравнивание столбца'],
      ['↑ А→Я', 'Отсортировать строки по этому столбцу по возрастанию (шапка остаётся)'],
      ['↓ Я→А', 'Отсортировать строки по этому столбцу по убыванию (шапка остаётся)'],
      ['Исходник', ''],
    ])
    expect(buttons.map((b) => b.classList.contains('cm-grid-dim'))).toEqual([...Array(7).fill(true), false])
  })

  it('draws a read-only grid without toolbar or editable cells', () => {
    const { grid } = editor(TABLE, true)
    expect(grid()!.querySelector('.cm-grid-bar')).toBeNull()
    expect(cells(grid()!).some((c) => c.hasAttribute('contenteditable'))).toBe(false)
  })

  it('gives the table percentages when the fit hook asks for it', () => {
    gridHooks.fit = () => true
    const { grid } = editor('| a | longer header |\n|---|---|\n| 1234567890 | x |')
    const table = grid()!.querySelector('table')!
    expect(table.classList.contains('fit')).toBe(true)
    // 10 for the body's average against 0.8 × 13 for the long header.
    expect([...table.querySelectorAll('col')].map((c) => c.style.width)).toEqual(['49%', '51%'])
  })

  it.each([
    [['a', 'word'], 5.6],
    [['', ''], 1.4],
    [['x'.repeat(40)], 39.2],
    [['ёжик в тумане'], 8.4],
  ])('min width of %j is %f ch', (column, width) => {
    expect(columnMinWidth(column)).toBe(width)
  })

  it('weighs fit columns by body average, 0.8 × header and 4', () => {
    expect(fitWidths({ rows: [['h']], align: [] })).toEqual([100])
    expect(
      fitWidths({
        rows: [
          ['a'.repeat(20), 'b'],
          ['', 'c'.repeat(8)],
        ],
        align: [],
      }),
    ).toEqual([66.7, 33.3])
  })

  it.each([
    ['**b** and *i* ~~s~~ `c`', '<strong>b</strong> and <em>i</em> <s>s</s> <code>c</code>'],
    ['**** <b>x</b>', '**** &lt;b&gt;x&lt;/b&gt;'],
    ['[link](x) # h', '[link](x) # h'],
  ])('light rendering of %j', (raw, html) => {
    const cell = document.createElement('td')
    lightCell(cell, raw)
    expect(cell.innerHTML).toBe(html)
  })
})

describe('writing', () => {
  const type = (cell: HTMLElement, text: string) => {
    cell.focus()
    cell.textContent = text
  }

  it('writes a typed pipe escaped, once, when the focus leaves the grid', () => {
    const { view, grid, changes } = editor(`${TABLE}\n\nbelow`)
    const first = cells(grid()!)[4]
    type(first, 'a|b')
    expect(first.ownerDocument.activeElement).toBe(first)
    first.blur()
    expect(changes).toHaveLength(1)
    expect(view.state.doc.line(4).text).toMatch(/^\| a\\\|b +\| +\|$/)
    // The grid that wrote is gone; a second blur of a stale cell writes nothing.
    first.dispatchEvent(new FocusEvent('blur'))
    expect(changes).toHaveLength(1)
  })

  it('shows and edits an escaped pipe as a pipe, and writes it back escaped', () => {
    const doc = '| Место | Тип |\n| --- | --- |\n| Териберка \\| бухта | `a \\| b` |\n\nbelow'
    const { view, grid } = editor(doc)
    const [, , place, kind] = cells(grid()!)
    expect([place.textContent, kind.textContent]).toEqual(['Териберка | бухта', 'a | b'])
    place.focus()
    expect(place.textContent).toBe('Териберка | бухта')
    place.blur()
    expect(view.state.doc.line(3).text).toMatch(/^\| Териберка \\\| бухта \| `a \\\| b` +\|$/)
    const again = cells(grid()!)[2]
    type(again, 'Териберка | бухта | мыс')
    again.blur()
    expect(view.state.doc.line(3).text).toMatch(/^\| Териберка \\\| бухта \\\| мыс \| `a \\\| b` +\|$/)
  })

  it('writes nothing when the table text changed under the grid', () => {
    const { view, grid, changes } = editor(`${TABLE}\n\nbelow`)
    const cell = cells(grid()!)[4]
    type(cell, 'changed')
    // An edit elsewhere that leaves the grid in place but its text stale.
    const stale = grid()!
    view.dispatch({ changes: { from: 2, insert: 'X' } })
    changes.length = 0
    const before = view.state.doc.toString()
    stale.querySelector<HTMLElement>('td')!.dispatchEvent(new FocusEvent('blur'))
    expect(view.state.doc.toString()).toBe(before)
  })

  it('moves with Tab, appending a row after the last cell, and asks the next grid to focus it', () => {
    const { view, grid } = editor(TABLE)
    const last = cells(grid()!).at(-1)!
    last.focus()
    last.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }))
    expect(view.state.doc.toString().split('\n')).toHaveLength(5)
    expect(view.state.doc.line(5).text).toBe('|       |       |')
    expect(pendingGridFocus()).toMatchObject({ start: 0, row: 3, column: 0 })
  })

  it('takes a focus request within its tries', async () => {
    vi.useFakeTimers()
    try {
      requestGridFocus({ start: 0, row: 1, column: 1, select: false })
      const { grid } = editor(TABLE)
      await vi.advanceTimersByTimeAsync(100)
      expect(document.activeElement).toBe(cells(grid()!)[3])
      expect(pendingGridFocus()).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })

  it('gives up a focus request after 20 tries', async () => {
    vi.useFakeTimers()
    try {
      requestGridFocus({ start: 0, row: 9, column: 9, select: false })
      editor(TABLE)
      await vi.advanceTimersByTimeAsync(30 * 18)
      expect(pendingGridFocus()).not.toBeNull()
      await vi.advanceTimersByTimeAsync(60)
      expect(pendingGridFocus()).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })

  it('pastes cells from a spreadsheet into the table', () => {
    const { view, grid } = editor('| a | b |\n|---|---|\n| 1 | 2 |')
    const cell = cells(grid()!)[3]
    cell.focus()
    const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
    Object.defineProperty(event, 'clipboardData', { value: { getData: () => 'x\ty\nz\tw\nq\tr' } })
    cell.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    const rows = view.state.doc.toString().split('\n')
    expect(rows).toHaveLength(5)
    expect(rows[0].split('|').length - 2).toBe(3)
  })

  it('leaves below with Escape: a blank line, the cursor after it', () => {
    const { view, grid } = editor('| a |\n|---|\n| 1 |')
    const cell = cells(grid()!)[1]
    cell.focus()
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    expect(view.state.doc.toString()).toBe('| a   |\n| --- |\n| 1   |\n\n')
    expect(view.state.selection.main.head).toBe(view.state.doc.length)
  })

  it('leaves above from the header with Arrow Up', () => {
    const { view, grid } = editor('| a |\n|---|\n| 1 |\n\nafter')
    const cell = cells(grid()!)[0]
    cell.focus()
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }))
    expect(view.state.doc.toString()).toBe('\n\n| a   |\n| --- |\n| 1   |\n\nafter')
    expect(view.state.selection.main.head).toBe(0)
  })
})
