// Rules of the share and join dialogs: levels, links, the web-address guess, codes and errors.
import type { Person } from '../api'
import { serverErrorText } from './account'
import { readError } from './hostErrors'

export const LEVELS = [
  { level: 1, label: 'Просмотр', hint: 'читает' },
  { level: 2, label: 'Редактирование', hint: 'читает и правит' },
  { level: 3, label: 'Администратор', hint: 'читает, правит и управляет доступом' },
] as const

/** What an anonymous reader of a published node may do. */
export const READER_RIGHTS = [
  { access: 0, label: 'Просмотр' },
  { access: 2, label: 'Редактирование' },
] as const

export const PUBLISHED = 3
export const NOT_PUBLISHED = 1

export function levelLabel(level: number): string {
  return LEVELS.find((l) => l.level === level)?.label ?? `Уровень ${level}`
}

const trimSlashes = (address: string) => address.replace(/\/+$/, '')

export const publicLink = (webBase: string, nodeId: string): string => `${trimSlashes(webBase)}/doc/${nodeId}`

export const invitationLink = (webBase: string, code: string): string => `${trimSlashes(webBase)}/dashboard/join-workspace?code=${encodeURIComponent(code)}`

/** The web edition's address guessed from the API's: api.H, N-api.D and api-N.D are the usual names. */
export function guessWebAddress(serverAddress: string): string | null {
  let url: URL
  try {
    url = new URL(serverAddress)
  } catch {
    return null
  }
  const host = url.hostname
  let guess: string | null = null
  if (/^api\./i.test(host)) guess = host.slice(4)
  else if (/-api\./i.test(host)) guess = host.replace(/-api\./i, '.')
  else if (/^api-/i.test(host)) guess = host.slice(4)
  if (!guess) return null
  return `${url.protocol}//${guess}${url.port ? `:${url.port}` : ''}`
}

export function joinCode(text: string): string {
  const trimmed = text.trim()
  if (!trimmed) return ''
  let code = trimmed
  try {
    const url = new URL(trimmed)
    if (url.protocol === 'http:' || url.protocol === 'https:') code = url.searchParams.get('code') ?? ''
  } catch {
    // not a link: the text is the code
  }
  return code.replace(/\s+/g, '').toUpperCase()
}

export function sharingErrorText(error: unknown): string {
  const e = readError(error)
  if (e.status === 403) return 'Нет прав: доступом управляет владелец заметки или администратор.'
  if (e.status === 404) return 'Не найдено: такого кода нет, он отозван, либо заметку удалили.'
  if (e.status === 401) return 'Сессия закончилась, войдите заново.'
  if (e.kind === 'request' && /invalid permission level/i.test(e.detail)) return 'Сервер не принимает такой уровень доступа.'
  if (e.kind === 'request' && /duplicate|already/i.test(e.detail)) return 'У этого человека уже есть доступ к заметке.'
  return serverErrorText(error)
}

export function personName(person: Person | null | undefined, userId: string): string {
  return person?.username || `пользователь …${userId.slice(-4)}`
}
