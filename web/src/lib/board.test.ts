import { describe, expect, it } from 'vitest'
import { addColumn, cardColumn, defaultColumns, dropBoard, groupCards, readBoard, removeColumn, setCardColumn, shiftColumn, writeBoard } from './board'

describe('board', () => {
  it.each([
    ['no metadata', null],
    ['no kanban', { other: 1 }],
    ['every column invalid', { kanban: { columns: [null, 3, { title: 'без id' }, { id: null }] } }],
  ])('reads the default columns with %s', (_, metadata) => {
    expect(readBoard(metadata).columns).toEqual(defaultColumns)
  })

  it('reads columns leniently and sorts them by order', () => {
    const board = readBoard({
      kanban: {
        columns: [{ id: 7, title: 5, order: 2 }, 'x', { id: 'b', title: 'B', color: 3 }],
        cardColumns: { n1: 7, n2: 'gone' },
        users: { u: ['a', 1], bad: 'text' },
      },
    })
    expect(board.columns).toEqual([
      { id: '7', title: '', color: -2, order: 2 },
      { id: 'b', title: 'B', color: 3, order: 2 },
    ])
    expect(board.cardColumns).toEqual({ n1: '7', n2: 'gone' })
    expect(board.users).toEqual({ u: ['a', '1'] })
    expect(cardColumn(board, 'n2')).toBe('7')
    expect([...groupCards(board, [{ id: 'n1' }, { id: 'n2' }, { id: 'n3' }])]).toEqual([
      ['7', [{ id: 'n1' }, { id: 'n2' }, { id: 'n3' }]],
      ['b', []],
    ])
  })

  it('refuses to remove the only column and moves the cards of a removed one to the first', () => {
    let board = readBoard(null)
    board = setCardColumn(board, 'n', '2')
    expect(setCardColumn(board, 'n', 'nowhere')).toBe(board)
    const removed = removeColumn(board, '2')
    expect(removed.columns.map((c) => [c.id, c.order])).toEqual([
      ['0', 0],
      ['1', 1],
      ['3', 2],
    ])
    expect(removed.cardColumns.n).toBe('0')
    const one = { ...board, columns: [board.columns[0]] }
    expect(removeColumn(one, '0')).toBe(one)
    expect(removeColumn(board, 'nowhere')).toBe(board)
  })

  it('adds, shifts and writes columns with orders renumbered', () => {
    const { id, board } = addColumn(readBoard(null), 'Новая', 1_700_000_000_000)
    expect(id).toBe('column-1700000000000')
    expect(board.columns.at(-1)).toEqual({ id, title: 'Новая', color: -2, order: 4 })
    const shifted = shiftColumn(board, id, -1)
    expect(shifted.columns.map((c) => c.id)).toEqual(['0', '1', '2', id, '3'])
    expect(shiftColumn(board, '0', -1)).toBe(board)
    const written = writeBoard({ keep: true }, { ...shifted, columns: [...shifted.columns].reverse() })
    expect(written.keep).toBe(true)
    expect((written.kanban as { columns: { order: number }[] }).columns.map((c) => c.order)).toEqual([0, 1, 2, 3, 4])
    expect(dropBoard(written)).toEqual({ keep: true })
  })
})
