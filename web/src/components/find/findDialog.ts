// The find-and-replace dialog's steps that need no screen: the starting query, loading the
// texts, the scopes offered and the budget of drawn matches.
import { ROLE } from '../../api/constants'
import type { LocalNode } from '../../api/types'
import { collator } from '../../lib/rules'
import { documentsUnder, findMatches, type Match } from '../../lib/matcher'
import type { LoadedText } from './replaceNotes'

export const LOAD_BATCH = 24
export const DRAWN_LIMIT = 400
const SEED_MAX = 80

const seedable = (text: string) => text !== '' && [...text].length <= SEED_MAX && !/[\r\n]/.test(text)

/** The handed-over query, else a short one-line selection of the editor, else of the page. */
export function seedQuery(handed: string, editorSelection: string, pageSelection: string): string {
  if (handed) return handed
  if (seedable(editorSelection)) return editorSelection
  if (seedable(pageSelection)) return pageSelection
  return ''
}

export interface LoadedTexts {
  texts: Map<string, LoadedText>
  failed: number
}

/** Every note's text, `batch` requests at a time; a note not on this computer yet counts as failed. */
export async function loadTexts(ids: readonly string[], getNode: (id: string) => Promise<LocalNode | null>, batch = LOAD_BATCH): Promise<LoadedTexts> {
  const texts = new Map<string, LoadedText>()
  let failed = 0
  for (let at = 0; at < ids.length; at += batch) {
    await Promise.all(
      ids.slice(at, at + batch).map(async (id) => {
        try {
          const node = await getNode(id)
          if (node && (node.content || node.content_loaded)) texts.set(id, { content: node.content ?? '', compiled: node.content_compiled ?? '' })
          else failed++
        } catch {
          failed++
        }
      }),
    )
  }
  return { texts, failed }
}

export type ScopeKind = 'all' | 'node' | 'workspace' | 'picked'

export interface Scope {
  kind: ScopeKind
  label: string
  notes: LocalNode[]
}

const ROLE_WORD: Partial<Record<number, string>> = { [ROLE.team]: 'Команда', [ROLE.workspace]: 'Воркспейс', [ROLE.category]: 'Категория' }

export function scopeChoices(
  nodes: readonly LocalNode[],
  scopeNode: LocalNode | null,
  selectedWorkspace: LocalNode | null,
  pickedIds: readonly string[],
): Scope[] {
  const live = nodes.filter((n) => !n.deleted && n.role === ROLE.document)
  const scopes: Scope[] = [{ kind: 'all', label: 'Всё хранилище', notes: live }]
  if (scopeNode)
    scopes.push({ kind: 'node', label: `${ROLE_WORD[scopeNode.role] ?? 'Раздел'} «${scopeNode.name}»`, notes: documentsUnder(nodes, [scopeNode.id]) })
  if (selectedWorkspace && selectedWorkspace.id !== scopeNode?.id)
    scopes.push({ kind: 'workspace', label: `Воркспейс ${selectedWorkspace.name}`, notes: documentsUnder(nodes, [selectedWorkspace.id]) })
  if (pickedIds.length) scopes.push({ kind: 'picked', label: `Выбранные (${pickedIds.length})`, notes: documentsUnder(nodes, pickedIds) })
  return scopes
}

export interface NoteMatches {
  note: LocalNode
  matches: Match[]
}

/** Notes in scope with a loaded text and at least one match, by name in Russian order. */
export function matchNotes(notes: readonly LocalNode[], texts: ReadonlyMap<string, LoadedText>, pattern: RegExp | null, skipCode: boolean): NoteMatches[] {
  if (!pattern) return []
  const found: NoteMatches[] = []
  for (const note of notes) {
    const text = texts.get(note.id)?.content
    if (!text) continue
    const matches = findMatches(text, pattern, skipCode)
    if (matches.length) found.push({ note, matches })
  }
  return found.sort((a, b) => collator.compare(a.note.name, b.note.name))
}

/** The part drawn: the first matches over all notes in order, a note's list cut where the budget ends. */
export function drawnPart(results: readonly NoteMatches[], limit = DRAWN_LIMIT): { drawn: NoteMatches[]; cut: boolean } {
  const drawn: NoteMatches[] = []
  let left = limit
  let cut = false
  for (const r of results) {
    if (left <= 0) {
      cut = true
      break
    }
    const matches = r.matches.slice(0, left)
    if (matches.length < r.matches.length) cut = true
    left -= matches.length
    drawn.push({ note: r.note, matches })
  }
  return { drawn, cut }
}

export const matchKey = (noteId: string, m: Pick<Match, 'start'>) => `${noteId}:${m.start}`
