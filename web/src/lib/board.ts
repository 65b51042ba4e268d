// The kanban board of a folder, kept in the folder's metadata under `kanban`:
//   columns      [{id, title, color, order}]   color -2: the column has no colour of its own
//   cardColumns  {noteId: columnId}
//   users        {key: [text]}                  carried along unchanged
// Every function returns a new board; none changes the one it is given.

export const NO_COLUMN_COLOR = -2

export interface BoardColumn {
  id: string
  title: string
  color: number
  order: number
}

export interface Board {
  columns: BoardColumn[]
  cardColumns: Record<string, string>
  users: Record<string, string[]>
}

export const defaultColumns: readonly Readonly<BoardColumn>[] = [
  { id: '0', title: 'Бэклог', color: 1, order: 0 },
  { id: '1', title: 'К выполнению', color: 6, order: 1 },
  { id: '2', title: 'В работе', color: 3, order: 2 },
  { id: '3', title: 'Готово', color: 5, order: 3 },
]

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

export function readBoard(metadata: unknown): Board {
  const kanban = isPlainObject(metadata) && isPlainObject(metadata.kanban) ? metadata.kanban : {}
  const stored = Array.isArray(kanban.columns) ? kanban.columns : []
  const columns: BoardColumn[] = []
  stored.forEach((c: unknown, position) => {
    if (!isPlainObject(c) || c.id === undefined || c.id === null) return
    columns.push({
      id: String(c.id),
      title: typeof c.title === 'string' ? c.title : '',
      color: finite(c.color) ? c.color : NO_COLUMN_COLOR,
      order: finite(c.order) ? c.order : position,
    })
  })
  columns.sort((a, b) => a.order - b.order)
  const cardColumns: Record<string, string> = {}
  if (isPlainObject(kanban.cardColumns)) for (const [note, column] of Object.entries(kanban.cardColumns)) cardColumns[note] = String(column)
  const users: Record<string, string[]> = {}
  if (isPlainObject(kanban.users))
    for (const [key, list] of Object.entries(kanban.users)) if (Array.isArray(list)) users[key] = list.map((entry) => String(entry))
  return { columns: columns.length ? columns : defaultColumns.map((c) => ({ ...c })), cardColumns, users }
}

const renumbered = (columns: readonly BoardColumn[]): BoardColumn[] => columns.map((c, order) => ({ ...c, order }))

const hasColumn = (board: Board, id: string) => board.columns.some((c) => c.id === id)

export function cardColumn(board: Board, noteId: string): string {
  const stored = board.cardColumns[noteId]
  return stored !== undefined && hasColumn(board, stored) ? stored : board.columns[0].id
}

export function groupCards<N extends { id: string }>(board: Board, notes: readonly N[]): Map<string, N[]> {
  const groups = new Map<string, N[]>(board.columns.map((c) => [c.id, []]))
  for (const note of notes) groups.get(cardColumn(board, note.id))!.push(note)
  return groups
}

export function writeBoard(metadata: unknown, board: Board): Record<string, unknown> {
  return {
    ...(isPlainObject(metadata) ? metadata : {}),
    kanban: { columns: renumbered(board.columns), cardColumns: { ...board.cardColumns }, users: { ...board.users } },
  }
}

export function setCardColumn(board: Board, noteId: string, columnId: string): Board {
  if (!hasColumn(board, columnId)) return board
  return { ...board, cardColumns: { ...board.cardColumns, [noteId]: columnId } }
}

export function neighbourColumn(board: Board, columnId: string, step: number): string | null {
  const i = board.columns.findIndex((c) => c.id === columnId)
  return i < 0 ? null : (board.columns[i + step]?.id ?? null)
}

export function addColumn(board: Board, title: string, now: number): { id: string; board: Board } {
  const id = `column-${now}`
  const order = board.columns.reduce((top, c) => Math.max(top, c.order + 1), 0)
  return { id, board: { ...board, columns: [...board.columns, { id, title, color: NO_COLUMN_COLOR, order }] } }
}

export function updateColumn(board: Board, columnId: string, changes: Partial<Omit<BoardColumn, 'id'>>): Board {
  return { ...board, columns: board.columns.map((c) => (c.id === columnId ? { ...c, ...changes } : c)) }
}

export function shiftColumn(board: Board, columnId: string, step: number): Board {
  const i = board.columns.findIndex((c) => c.id === columnId)
  const j = i + step
  if (i < 0 || j < 0 || j >= board.columns.length) return board
  const columns = [...board.columns]
  ;[columns[i], columns[j]] = [columns[j], columns[i]]
  return { ...board, columns: renumbered(columns) }
}

/** Refused (the same board back) for the only column or one that is not on the board. */
export function removeColumn(board: Board, columnId: string): Board {
  if (board.columns.length <= 1 || !hasColumn(board, columnId)) return board
  const columns = renumbered(board.columns.filter((c) => c.id !== columnId))
  const first = columns[0].id
  const cardColumns = Object.fromEntries(Object.entries(board.cardColumns).map(([note, c]) => [note, c === columnId ? first : c]))
  return { ...board, columns, cardColumns }
}

export function dropBoard(metadata: unknown): Record<string, unknown> {
  const { kanban: _dropped, ...rest } = isPlainObject(metadata) ? metadata : {}
  return rest
}
