import { ROLE } from '../../api/constants'

const ICONS: Record<number, string> = {
  [ROLE.team]: 'team',
  [ROLE.workspace]: 'workspace',
  [ROLE.category]: 'folder',
  [ROLE.document]: 'note',
  [ROLE.resource]: 'paperclip',
}

export function roleIcon(role: number): string {
  return ICONS[role] ?? 'note'
}

/** Roles that hold other nodes: they get the "new note here" button and the folder export. */
export function isFolderRole(role: number): boolean {
  return role === ROLE.team || role === ROLE.workspace || role === ROLE.category
}
