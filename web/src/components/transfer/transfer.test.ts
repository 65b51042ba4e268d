import { describe, expect, it } from 'vitest'
import type { LocalNode } from '../../api/types'
import { backupName, destinations, importSummary } from './transfer'

const AT = new Date(2026, 2, 29, 23, 30).getTime()

describe('transfer texts', () => {
  it.each([
    ['a/b:c', 'a b c-2026-03-29.zip'],
    [' \t"Проект"*?<>| \n', 'Проект-2026-03-29.zip'],
    ['/:*', 'velmar-backup-2026-03-29.zip'],
    [null, 'velmar-backup-2026-03-29.zip'],
    ['я'.repeat(50), `${'я'.repeat(40)}-2026-03-29.zip`],
  ])('backup name of %j', (scope, want) => {
    expect(backupName(scope, AT)).toBe(want)
  })

  it('lists folders as a tree by plain name order, one em space a level, without notes, files or deleted nodes', () => {
    const n = (id: string, name: string, role: number, parent: string | null = null, deleted = false) =>
      ({ id, name, role, parent_id: parent, deleted }) as LocalNode
    const list = destinations([
      n('b', 'Работа', 1),
      n('a', 'Дом', 1),
      n('z', 'Zeta', 2, 'b'),
      n('y', 'Alpha', 2, 'b'),
      n('x', 'Глубже', 2, 'y'),
      n('note', 'Заметка', 3, 'b'),
      n('file', 'Файл', 4, 'b'),
      n('gone', 'Удалённая', 2, 'b', true),
      n('orphan', 'Сирота', 2, 'missing'),
    ])
    expect(list.map((d) => d.label)).toEqual(['Верхний уровень', 'Дом', 'Работа', '\u2003Alpha', '\u2003\u2003Глубже', '\u2003Zeta', 'Сирота'])
    expect(list[0].id).toBeNull()
  })

  it.each([
    [{ notes: 0, folders: 0, files: 0, skipped_existing: 7, links_converted: 0, links_unresolved: 0 }, 'Ничего не добавлено. Уже были здесь: 7.'],
    [
      { notes: 21, folders: 12, files: 3, skipped_existing: 0, links_converted: 2, links_unresolved: 1 },
      'Добавлено: 21 заметка, 12 папок, 3 файла. Ссылок перенесено: 2. Без адресата осталось: 1.',
    ],
    [{ notes: 0, folders: 1, files: 111, skipped_existing: 0, links_converted: 0, links_unresolved: 0 }, 'Добавлено: 1 папка, 111 файлов.'],
  ])('import summary %#', (report, want) => {
    expect(importSummary(report)).toBe(want)
  })
})
