import { describe, expect, it } from 'vitest'
import {
  addColumnRight,
  addRowBelow,
  cycleAlign,
  deleteColumn,
  deleteRow,
  formatTable,
  parseAlignRow,
  parseTableRow,
  parseTsv,
  pasteIntoTable,
  sortRows,
  type Table,
} from './table'

const t = (rows: string[][], align: Table['align'] = []): Table => ({ rows, align })

describe('formatTable', () => {
  it('pads columns to their widest cell, at least 3, with alignment colons inside the width', () => {
    const md = formatTable(
      t(
        [
          ['a', 'long header', 'c'],
          ['xx', 'y'],
        ],
        ['center', 'right', 'left'],
      ),
    )
    expect(md.split('\n')).toEqual(['| a   | long header | c   |', '| :-: | ----------: | :-- |', '| xx  | y           |     |'])
  })

  it.each([
    ['a|b', 'a\\|b'],
    ['a||b', 'a\\|\\|b'],
    ['|', '\\|'],
    ['already\\|escaped', 'already\\|escaped'],
    ['two\n  lines ', 'two lines'],
    ['  x  ', 'x'],
  ])('normalises the cell %j', (cell, written) => {
    const header = formatTable(t([[cell]])).split('\n')[0]
    expect(header.slice(2, -2).trim()).toBe(written)
    expect(parseTableRow(header)).toEqual([written])
  })

  it('counts widths in UTF-16 units', () => {
    expect(formatTable(t([['ёжик'], ['😀']])).split('\n')).toEqual(['| ёжик |', '| ---- |', '| 😀   |'])
  })

  it('writes a header and delimiter even for an empty record', () => {
    expect(formatTable(t([]))).toBe('|     |\n| --- |')
  })
})

describe('row and alignment parsing', () => {
  it.each([
    ['| a | b |', ['a', 'b']],
    ['a | b', ['a', 'b']],
    ['| a \\| b | c \\|', ['a \\| b', 'c \\|']],
    ['|  |', ['']],
    ['| a || b |', ['a', '', 'b']],
  ])('parseTableRow(%j)', (line, cells) => {
    expect(parseTableRow(line)).toEqual(cells)
  })

  it.each([
    ['| :-- | :-: | --: | --- |', ['left', 'center', 'right', '']],
    [':---:|---', ['center', '']],
    ['| : |', ['center']],
  ])('parseAlignRow(%j)', (line, align) => {
    expect(parseAlignRow(line)).toEqual(align)
  })
})

describe('row and column edits', () => {
  const base = t(
    [
      ['h1', 'h2'],
      ['a', 'b'],
      ['c', 'd'],
    ],
    ['left', ''],
  )

  it.each([
    [0, 1],
    [1, 2],
    [-5, 1],
    [99, 3],
  ])('addRowBelow(%i) inserts at %i', (row, at) => {
    const next = addRowBelow(base, row)
    expect(next.rows[at]).toEqual(['', ''])
    expect(next.rows).toHaveLength(4)
    expect(base.rows).toHaveLength(3)
  })

  it('makes new rows as wide as the alignment, else the header, else 1', () => {
    expect(addRowBelow(t([['a']], ['', '', '']), 0).rows[1]).toHaveLength(3)
    expect(addRowBelow(t([['a', 'b']]), 0).rows[1]).toHaveLength(2)
    expect(addRowBelow(t([]), 0).rows).toEqual([[''], ['']].slice(1))
  })

  it('adds a column right of the current one', () => {
    const next = addColumnRight(base, 0)
    expect(next.rows).toEqual([
      ['h1', 'Колонка', 'h2'],
      ['a', '', 'b'],
      ['c', '', 'd'],
    ])
    expect(next.align).toEqual(['left', '', ''])
    expect(addColumnRight(base, 9).rows[0]).toEqual(['h1', 'h2', 'Колонка'])
  })

  it.each([
    ['the header', base, 0, base.rows],
    [
      'a body row',
      base,
      1,
      [
        ['h1', 'h2'],
        ['c', 'd'],
      ],
    ],
    ['the only body row', t([['h'], ['x']]), 1, [['h'], ['']]],
    ['from a header-only table', t([['h']]), 1, [['h']]],
  ])('deleteRow of %s', (_name, table, row, rows) => {
    expect(deleteRow(table, row).rows).toEqual(rows)
  })

  it('deletes columns but never the only one', () => {
    expect(deleteColumn(base, 0)).toEqual(t([['h2'], ['b'], ['d']], ['']))
    const single = t([['h'], ['x']])
    expect(deleteColumn(single, 0)).toEqual(single)
  })

  it('cycles alignment none, left, center, right, none', () => {
    let table = t([['a', 'b']])
    const seen: string[] = []
    for (let i = 0; i < 4; i++) {
      table = cycleAlign(table, 1)
      seen.push(table.align[1])
    }
    expect(seen).toEqual(['left', 'center', 'right', ''])
  })
})

describe('sortRows', () => {
  const column = (values: string[]) => t([['h'], ...values.map((v) => [v])])
  const sorted = (values: string[], dir: 'asc' | 'desc') =>
    sortRows(column(values), 0, dir)
      .rows.slice(1)
      .map((r) => r[0])

  it.each([
    [['10', '9', '', '1,5'], 'asc', ['1,5', '9', '10', '']],
    [['10', '9', '', '1,5'], 'desc', ['10', '9', '1,5', '']],
    [['-2', '+3', '0.5'], 'asc', ['-2', '0.5', '+3']],
    [['10.0.0.2', '9.1.1.1'], 'asc', ['9.1.1.1', '10.0.0.2']],
    [['10.0.0.2', '9.1.1.1', 'host'], 'asc', ['9.1.1.1', '10.0.0.2', 'host']],
    [['Ёлка', 'арбуз', 'Банан', 'файл 10', 'файл 9'], 'asc', ['арбуз', 'Банан', 'Ёлка', 'файл 9', 'файл 10']],
    [['b', '', 'a', ''], 'desc', ['b', 'a', '', '']],
  ])('%j %s', (values, dir, expected) => {
    expect(sorted(values, dir as 'asc' | 'desc')).toEqual(expected)
  })

  it('keeps equal keys in their order and the header first', () => {
    const table = t([
      ['k', 'n'],
      ['b', '1'],
      ['a', '2'],
      ['b', '3'],
      ['a', '4'],
    ])
    expect(sortRows(table, 0, 'asc').rows).toEqual([
      ['k', 'n'],
      ['a', '2'],
      ['a', '4'],
      ['b', '1'],
      ['b', '3'],
    ])
    expect(sortRows(table, 0, 'desc').rows.map((r) => r[1])).toEqual(['n', '1', '3', '2', '4'])
  })

  it('leaves a single body row and missing cells alone', () => {
    expect(sortRows(column(['x']), 0, 'desc').rows).toEqual([['h'], ['x']])
    expect(sortRows(t([['a', 'b'], ['1'], ['2', 'z'], ['0', 'y']]), 1, 'asc').rows.map((r) => r[0])).toEqual(['a', '0', '2', '1'])
  })
})

describe('parseTsv', () => {
  it.each([
    [
      'a\tb\r\nc\td\n\n',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      '"x ""q"""\t y \n1\t2',
      [
        ['x "q"', 'y'],
        ['1', '2'],
      ],
    ],
    [
      '\tb\nc\td',
      [
        ['', 'b'],
        ['c', 'd'],
      ],
    ],
  ])('%j', (text, rows) => {
    expect(parseTsv(text)).toEqual(rows)
  })

  it.each([
    ['one line', 'a\tb'],
    ['one column', 'a\nb'],
    ['uneven rows', 'a\tb\nc'],
    ['no first cells', '\ta\n\tb'],
    ['empty', ''],
    ['2,001 lines', Array.from({ length: 2001 }, () => 'a\tb').join('\n')],
  ])('refuses %s', (_name, text) => {
    expect(parseTsv(text)).toBeUndefined()
  })

  it('takes 2,000 lines', () => {
    expect(parseTsv(Array.from({ length: 2000 }, () => 'a\tb').join('\n'))).toHaveLength(2000)
  })
})

describe('pasteIntoTable', () => {
  it('grows a 2 × 2 table to 3 columns and 4 rows from its second column', () => {
    const table = t(
      [
        ['h1', 'h2'],
        ['a', 'b'],
      ],
      ['left', ''],
    )
    const next = pasteIntoTable(table, 1, 1, [
      ['1', '2'],
      ['3', '4'],
      ['5', '6'],
    ])
    expect(next).toEqual(
      t(
        [
          ['h1', 'h2', ''],
          ['a', '1', '2'],
          ['', '3', '4'],
          ['', '5', '6'],
        ],
        ['left', '', ''],
      ),
    )
    expect(table.rows).toHaveLength(2)
  })

  it('pads every row to the alignment count', () => {
    expect(pasteIntoTable(t([['h']], ['', '', '']), 0, 0, [['x']]).rows).toEqual([['x', '', '']])
  })
})
