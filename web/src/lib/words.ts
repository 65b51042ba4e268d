// Russian words that depend on what they name: a node's kind and its grammatical gender, and a
// name in quotation marks that may hold quotation marks of its own.
import { ROLE } from '../api/constants'

export interface RoleWord {
  word: string
  feminine: boolean
}

export const roleWords: Readonly<Record<number, RoleWord>> = {
  [ROLE.team]: { word: 'команда', feminine: true },
  [ROLE.workspace]: { word: 'воркспейс', feminine: false },
  [ROLE.category]: { word: 'категория', feminine: true },
  [ROLE.document]: { word: 'заметка', feminine: true },
  [ROLE.resource]: { word: 'файл', feminine: false },
}

export function roleWord(role: number): RoleWord {
  return roleWords[role] ?? roleWords[ROLE.document]
}

/** The form that agrees with the node's kind: "удалена" for a note, "удалён" for a workspace. */
export function byGender(role: number, masculine: string, feminine: string): string {
  return roleWord(role).feminine ? feminine : masculine
}

/** A name in «»; quotation marks inside it become „…“, as Russian nests them. */
export function quoted(name: string): string {
  return `«${name.replace(/«/g, '„').replace(/»/g, '“')}»`
}
