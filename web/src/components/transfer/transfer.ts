// The export and import dialog's texts: the backup file name, the destination list, the summary.
import { ROLE } from '../../api/constants'
import type { ImportReport, LocalNode } from '../../api/types'
import { dayKey } from '../../lib/time'
import { counted } from '../../lib/plural'

const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f\u007f]/g

export function backupName(scopeName: string | null | undefined, at: number = Date.now()): string {
  const date = dayKey(at)
  const name = [...(scopeName ?? '').replace(FORBIDDEN, ' ').replace(/\s+/g, ' ').trim()].slice(0, 40).join('')
  return name ? `${name}-${date}.zip` : `velmar-backup-${date}.zip`
}

export interface Destination {
  id: string | null
  label: string
}

const byName = (a: LocalNode, b: LocalNode) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)

export function destinations(nodes: readonly LocalNode[]): Destination[] {
  const folders = nodes.filter((n) => !n.deleted && n.role !== ROLE.document && n.role !== ROLE.resource)
  const ids = new Set(folders.map((n) => n.id))
  const children = new Map<string | null, LocalNode[]>()
  for (const n of folders) {
    const parent = n.parent_id !== null && ids.has(n.parent_id) ? n.parent_id : null
    children.set(parent, [...(children.get(parent) ?? []), n])
  }
  const out: Destination[] = [{ id: null, label: 'Верхний уровень' }]
  const seen = new Set<string>()
  const walk = (parent: string | null, level: number) => {
    for (const n of [...(children.get(parent) ?? [])].sort(byName)) {
      if (seen.has(n.id)) continue
      seen.add(n.id)
      out.push({ id: n.id, label: '\u2003'.repeat(level) + n.name })
      walk(n.id, level + 1)
    }
  }
  walk(null, 0)
  return out
}

export function importSummary(r: Pick<ImportReport, 'notes' | 'folders' | 'files' | 'skipped_existing' | 'links_converted' | 'links_unresolved'>): string {
  const parts = [
    r.notes ? counted(r.notes, 'заметка', 'заметки', 'заметок') : '',
    r.folders ? counted(r.folders, 'папка', 'папки', 'папок') : '',
    r.files ? counted(r.files, 'файл', 'файла', 'файлов') : '',
  ].filter(Boolean)
  let text = parts.length ? `Добавлено: ${parts.join(', ')}.` : 'Ничего не добавлено.'
  if (r.skipped_existing > 0) text += ` Уже были здесь: ${r.skipped_existing}.`
  if (r.links_converted > 0) text += ` Ссылок перенесено: ${r.links_converted}.`
  if (r.links_unresolved > 0) text += ` Без адресата осталось: ${r.links_unresolved}.`
  return text
}
