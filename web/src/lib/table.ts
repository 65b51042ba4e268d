/** A column's alignment; '' is none. */
export type Align = '' | 'left' | 'center' | 'right'

/** A Markdown table: row 0 is the header. */
export interface Table {
  rows: string[][]
  align: Align[]
}

const copy = (table: Table): Table => ({
  rows: table.rows.map((r) => [...r]),
  align: [...table.align],
})

const columnCount = (table: Table): number => Math.max(1, table.align.length, ...table.rows.map((r) => r.length))

/** Escapes every "|" not already escaped, so a cell stays one cell. */
export function escapePipes(text: string): string {
  const once = (s: string) => s.replace(/(^|[^\\])\|/g, '$1\\|')
  // Twice: neighbouring pipes share the character the pattern looks behind at.
  return once(once(text))
}

function normalizeCell(cell: string): string {
  return escapePipes(cell.replace(/[ \t]*\r?\n[ \t]*/g, ' ')).trim()
}

/** The table as Markdown, each column padded to its widest cell. */
export function formatTable(table: Table): string {
  const count = Math.max(1, ...table.rows.map((r) => r.length))
  const rows = table.rows.map((r) => Array.from({ length: count }, (_, i) => normalizeCell(r[i] ?? '')))
  const widths = Array.from({ length: count }, (_, i) => Math.max(3, ...rows.map((r) => r[i].length)))
  const line = (cells: string[]) => `| ${cells.map((c, i) => c.padEnd(widths[i], ' ')).join(' | ')} |`
  const delimiter = widths.map((w, i) => {
    const a = table.align[i] ?? ''
    if (a === 'center') return `:${'-'.repeat(w - 2)}:`
    if (a === 'right') return `${'-'.repeat(w - 1)}:`
    if (a === 'left') return `:${'-'.repeat(w - 1)}`
    return '-'.repeat(w)
  })
  const header = rows[0] ?? Array.from({ length: count }, () => '')
  return [line(header), `| ${delimiter.join(' | ')} |`, ...rows.slice(1).map(line)].join('\n')
}

/** The cells of one table line, with escaped pipes kept inside their cell. */
export function parseTableRow(line: string): string[] {
  let text = line.trim()
  if (text.startsWith('|')) text = text.slice(1)
  if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1)
  return text.split(/(?<!\\)\|/).map((c) => c.trim())
}

/** The alignments of a delimiter line such as "| :-- | :-: | --: |". */
export function parseAlignRow(line: string): Align[] {
  return line
    .split('|')
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .map((p): Align => {
      if (p.startsWith(':') && p.endsWith(':')) return 'center'
      if (p.endsWith(':')) return 'right'
      if (p.startsWith(':')) return 'left'
      return ''
    })
}

export function addRowBelow(table: Table, row: number): Table {
  const next = copy(table)
  const width = next.align.length || next.rows[0]?.length || 1
  const at = Math.max(1, Math.min(row + 1, next.rows.length))
  next.rows.splice(
    at,
    0,
    Array.from({ length: width }, () => ''),
  )
  return next
}

export function addColumnRight(table: Table, column: number): Table {
  const next = copy(table)
  const at = Math.max(0, Math.min(column + 1, columnCount(table)))
  next.rows.forEach((r, i) => {
    while (r.length < at) r.push('')
    r.splice(at, 0, i === 0 ? 'Колонка' : '')
  })
  while (next.align.length < at) next.align.push('')
  next.align.splice(at, 0, '')
  return next
}

export function deleteRow(table: Table, row: number): Table {
  const next = copy(table)
  if (row <= 0 || next.rows.length < 2 || row >= next.rows.length) return next
  if (next.rows.length === 2) next.rows[1] = next.rows[1].map(() => '')
  else next.rows.splice(row, 1)
  return next
}

export function deleteColumn(table: Table, column: number): Table {
  const next = copy(table)
  if (columnCount(table) < 2 || column < 0 || column >= columnCount(table)) return next
  next.rows.forEach((r) => r.splice(column, 1))
  next.align.splice(column, 1)
  return next
}

const ALIGN_CYCLE: Align[] = ['', 'left', 'center', 'right']

export function cycleAlign(table: Table, column: number): Table {
  const next = copy(table)
  while (next.align.length <= column) next.align.push('')
  next.align[column] = ALIGN_CYCLE[(ALIGN_CYCLE.indexOf(next.align[column]) + 1) % 4]
  return next
}

const NUMBER = /^[+-]?\d+(?:[.,]\d+)?$/
const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/
const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

function compareIpv4(a: string, b: string): number {
  const pa = a.split('.').map(Number)
  const pb = b.split('.').map(Number)
  for (let i = 0; i < 4; i++) if (pa[i] !== pb[i]) return pa[i] - pb[i]
  return 0
}

/** Body rows sorted by a column: numbers, else IPv4 addresses, else Russian text. */
export function sortRows(table: Table, column: number, direction: 'asc' | 'desc'): Table {
  const next = copy(table)
  if (next.rows.length < 3) return next
  const body = next.rows.slice(1).map((cells, index) => ({
    cells,
    index,
    key: (cells[column] ?? '').trim(),
  }))
  const keys = body.map((r) => r.key).filter((k) => k !== '')
  let compare: (a: string, b: string) => number
  if (keys.every((k) => NUMBER.test(k))) {
    compare = (a, b) => Number(a.replace(',', '.')) - Number(b.replace(',', '.'))
  } else if (keys.every((k) => IPV4.test(k))) {
    compare = compareIpv4
  } else {
    compare = (a, b) => collator.compare(a, b)
  }
  const sign = direction === 'desc' ? -1 : 1
  body.sort((a, b) => {
    if (a.key === '' || b.key === '') {
      if (a.key === b.key) return a.index - b.index
      return a.key === '' ? 1 : -1
    }
    return sign * compare(a.key, b.key) || a.index - b.index
  })
  next.rows = [next.rows[0], ...body.map((r) => r.cells)]
  return next
}

/** Cells copied from a spreadsheet (2 to 2,000 tab-separated lines), or undefined. */
export function parseTsv(text: string): string[][] | undefined {
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n+$/, '').split('\n')
  if (lines.length < 2 || lines.length > 2000) return undefined
  const rows = lines.map((line) =>
    line.split('\t').map((cell) => {
      let c = cell
      if (c.length >= 2 && c.startsWith('"') && c.endsWith('"')) c = c.slice(1, -1)
      return c.replace(/""/g, '"').trim()
    }),
  )
  const width = rows[0].length
  if (width < 2) return undefined
  if (rows.some((r) => r.length !== width)) return undefined
  if (rows.every((r) => r[0] === '')) return undefined
  return rows
}

/** Writes a block of cells from (row, column) on, growing the table as needed. */
export function pasteIntoTable(table: Table, row: number, column: number, cells: string[][]): Table {
  const next = copy(table)
  const width = Math.max(next.align.length, ...next.rows.map((r) => r.length), column + Math.max(0, ...cells.map((r) => r.length)))
  cells.forEach((pasted, k) => {
    while (next.rows.length <= row + k) next.rows.push([])
    const target = next.rows[row + k]
    while (target.length < column) target.push('')
    pasted.forEach((cell, j) => (target[column + j] = cell))
  })
  for (const r of next.rows) while (r.length < width) r.push('')
  while (next.align.length < width) next.align.push('')
  return next
}
