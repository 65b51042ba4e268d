// Rules of the account screens: names, roles, form checks, and the Russian texts for server
// errors, user agents and session places.
import type { Account } from '../api'
import { errorMessage, readError } from './hostErrors'

export const ADMIN_ROLE = 2
export const PASSWORD_MIN = 4
export const PASSWORD_MAX = 50
export const USERNAME_MIN = 5

export const isAdmin = (account: Pick<Account, 'role'> | null | undefined): boolean => account?.role === ADMIN_ROLE

export function displayName(account: Pick<Account, 'firstname' | 'lastname' | 'username'>): string {
  return `${account.firstname ?? ''} ${account.lastname ?? ''}`.trim() || account.username
}

/** An answer that carries no role keeps the role of the account shown before it. */
export function keepRole(answer: Account, before: Account | null | undefined): Account {
  return answer.role === 0 && before ? { ...answer, role: before.role } : answer
}

export function emailOk(text: string): boolean {
  const t = text.trim()
  return t === '' || /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t)
}

export function passwordProblem(password: string, repeat: string): string | null {
  if (password.length < PASSWORD_MIN) return `Пароль короче ${PASSWORD_MIN} символов.`
  if (password.length > PASSWORD_MAX) return `Пароль длиннее ${PASSWORD_MAX} символов.`
  if (password !== repeat) return 'Пароли не совпадают.'
  return null
}

/** The secret in groups of four, as authenticator apps print it. */
export function groupSecret(secret: string): string {
  return secret
    .replace(/\s+/g, '')
    .replace(/(.{4})/g, '$1 ')
    .trim()
}

export const codeDigits = (text: string): string => text.replace(/\D/g, '').slice(0, 6)

const USERNAME_LENGTH = 'Имя пользователя: от 5 до 30 символов.'
const SERVER_TEXTS: readonly [RegExp, string][] = [
  [/current password is incorrect/i, 'Текущий пароль неверный.'],
  [/current password is required/i, 'Введите текущий пароль.'],
  [/username already (exists|taken)|username is taken/i, 'Такое имя пользователя уже занято.'],
  [/signup is disabled/i, 'Регистрация на сервере отключена (CONFIG_DISABLE_SIGNUP), поэтому создать пользователя отсюда нельзя.'],
  [/no email provided|mail client is not initialized/i, 'Без пароля сервер отправляет ссылку по почте, а она не настроена. Задайте пароль.'],
  [/Field validation for 'Email'/i, 'Некорректный адрес почты.'],
  [/Field validation for 'Username'.*min/is, USERNAME_LENGTH],
  [/Field validation for 'Username'.*max/is, USERNAME_LENGTH],
  [/Field validation for 'Password'/i, 'Пароль: от 4 до 50 символов.'],
  [/invalid.*(code|totp)|totp.*invalid|incorrect code/is, 'Код не подошёл. Проверьте, что время на телефоне верное, и попробуйте новый код.'],
  [/forbidden|unauthorized/i, 'Недостаточно прав для этого действия.'],
  [/not found/i, 'Не найдено на сервере (возможно, уже удалено).'],
  [/^request failed$/i, 'Сервер не выполнил запрос.'],
]

export function serverErrorText(error: unknown): string {
  const e = readError(error)
  // The table reads the server's own words of a verdict; any other failure reads as everywhere.
  const verdict = ['request', 'refused', 'notFound', 'session', 'accountGone'].includes(e.kind)
  // A bare server message (no status) is read by the table as well.
  if (!verdict && (e.kind !== 'other' || !e.raw)) return errorMessage(e.raw)
  const hit = SERVER_TEXTS.find(([pattern]) => pattern.test(verdict ? e.detail : e.raw))
  return hit ? hit[1] : errorMessage(e.raw)
}

const BROWSERS: readonly [RegExp, string][] = [
  [/Edg\//, 'Edge'],
  [/OPR\/|Opera/, 'Opera'],
  [/Firefox\//, 'Firefox'],
  [/Chrome\//, 'Chrome'],
  [/Safari\//, 'Safari'],
]
const SYSTEMS: readonly [RegExp, string][] = [
  [/iPhone|iPad/, 'iOS'],
  [/Android/, 'Android'],
  [/Mac OS X|Macintosh/, 'macOS'],
  [/Windows/, 'Windows'],
  [/Linux/, 'Linux'],
]

export function deviceName(userAgent: string): string {
  if (!userAgent) return 'Неизвестное устройство'
  if (/velmar/i.test(userAgent)) return 'Приложение для компьютера'
  const first = (table: readonly [RegExp, string][]) => table.find(([p]) => p.test(userAgent))?.[1]
  const parts = [first(BROWSERS), first(SYSTEMS)].filter(Boolean)
  return parts.length ? parts.join(' · ') : userAgent.slice(0, 40)
}

const PRIVATE_V4 = /^(10\.\d+|127\.\d+|172\.(1[6-9]|2\d|3[01])|192\.168|169\.254)\./

function privateV4(ip: string): boolean {
  const parts = ip.split('.')
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p)) && PRIVATE_V4.test(ip)
}

export function isPrivateAddress(ip: string): boolean {
  return privateV4(ip) || /^(::1|f[cd][0-9a-f]{2}:|fe80:)/i.test(ip)
}

export function sessionPlace(location: string, ip: string): string {
  const place = location.trim()
  const known = place && !/^unknown( location)?$/i.test(place) ? place : ''
  const address = ip.trim()
  const parts = [known || (isPrivateAddress(address) ? 'локальная сеть' : ''), address]
  return parts.filter(Boolean).join(' · ')
}

/** The picture's address: a web address as it is, else the file storage's avatar path of the user. */
export function avatarAddress(storageBase: string | null | undefined, user: { id?: string; avatar?: string }): string | null {
  const avatar = (user.avatar ?? '').trim()
  if (!avatar) return null
  if (/^https?:\/\//i.test(avatar)) return avatar
  if (!storageBase || !user.id) return null
  return `${storageBase}${user.id}/avatar?v=${encodeURIComponent(avatar)}`
}

/** "Анна Писательница" → "АП"; a single word gives its first two letters. */
export function initials(username: string): string {
  const words = username.trim().split(/\s+/).filter(Boolean)
  if (words.length === 0) return '?'
  const letters = words.length > 1 ? words.slice(0, 2).map((w) => [...w][0]) : [...words[0]].slice(0, 2)
  return letters.join('').toUpperCase()
}

export function nameHue(username: string): number {
  let h = 0
  for (let i = 0; i < username.length; i++) h = (h * 31 + username.charCodeAt(i)) % 360
  return h
}

const longDate = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' })
const shortDate = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' })

/** Server times come in seconds, some in milliseconds; a value this large can only be milliseconds. */
export const timeMs = (value: number): number => (value > 100_000_000_000 ? value : value * 1000)

export function createdLong(created: number): string {
  if (!created) return '—'
  return longDate.format(new Date(timeMs(created))).replace(/ г\.$/, '')
}

export function createdShort(created: number): string {
  return created ? shortDate.format(new Date(timeMs(created))) : ''
}
