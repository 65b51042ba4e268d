// The one reader of the host's and the core's failure texts. Every text the window shows of a
// failure goes through readError: it says what kind of failure it is and gives the Russian
// sentence, with the English detail (the server's or libcurl's words) on a line of its own.
import { plural } from './plural'

export type ErrorKind =
  | 'network' // the server could not be reached at all
  | 'session' // the server ended the session, or none is open
  | 'accountGone' // the server says the account itself is deleted or disabled
  | 'refused' // the server said no (403)
  | 'unavailable' // a gateway's 502/503/504: the server is down for a while
  | 'server' // the server failed (5xx)
  | 'tooMany' // 429
  | 'tooLarge' // 413, or a file over a limit
  | 'notFound'
  | 'request' // another 4xx verdict
  | 'diskFull'
  | 'database'
  | 'syncRunning'
  | 'storageNotSet'
  | 'storageAddress'
  | 'address'
  | 'notOurServer' // an answer that is not the notes server's
  | 'wrongAccount'
  | 'twoFactorSetup'
  | 'pinRequired'
  | 'cannotMove'
  | 'notOpenedDirectly' // a file type the system would run instead of showing
  | 'other'

export interface HostError {
  kind: ErrorKind
  /** The HTTP status of a server's answer. */
  status: number | null
  /** Seconds the server asked to wait. */
  retryAfter: number | null
  /** The Russian sentence. */
  text: string
  /** The English words behind it, or ''. */
  detail: string
  /** The text as it came. */
  raw: string
}

/** Any rejection as its text (the host rejects with strings). */
export function rawText(e: unknown): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e ?? '')
  return text.replace(/^Error: /, '').trim()
}

const seconds = (n: number) => plural(n, 'секунду', 'секунды', 'секунд')
const minutes = (n: number) => plural(n, 'минуту', 'минуты', 'минут')

/** "30 секунд", "2 минуты" */
export function waitText(s: number): string {
  if (s < 60) return `${s} ${seconds(s)}`
  const m = Math.ceil(s / 60)
  return `${m} ${minutes(m)}`
}

const CYRILLIC = /[А-Яа-яЁё]/
const GENERIC = 'Не удалось выполнить действие.'
// Keeps a leading abbreviation (PIN, URL) as it is.
const lowerFirst = (s: string) => (/^[A-ZА-ЯЁ][a-zа-яё]/.test(s) ? s.charAt(0).toLowerCase() + s.slice(1) : s)

type Reading = Pick<HostError, 'kind' | 'text'> & Partial<Pick<HostError, 'detail'>>

// The host's and the core's own texts that carry no status.
const FIXED: readonly [RegExp, (m: RegExpMatchArray) => Reading][] = [
  [/^not signed in$|^sign in to the server first$/i, () => ({ kind: 'session', text: 'Вход не выполнен: войдите на сервер.' })],
  [/^a sync is already running$/i, () => ({ kind: 'syncRunning', text: 'Синхронизация уже идёт.' })],
  [/^sync is paused$/i, () => ({ kind: 'other', text: 'Синхронизация на паузе.' })],
  [
    /^(files waiting: )?the address of the file storage is not set$/i,
    (m) => ({
      kind: 'storageNotSet',
      text: m[1] ? 'Файлы ждут отправки: не задан адрес хранилища файлов.' : 'Не задан адрес хранилища файлов.',
    }),
  ],
  [/^invalid storage address: ([\s\S]*)$/i, (m) => ({ kind: 'storageAddress', text: 'Адрес должен начинаться с http:// или https://', detail: m[1] })],
  [
    /^invalid address: ([\s\S]*)$/i,
    (m) => ({
      kind: 'address',
      text: /must start with http/i.test(m[1]) ? 'Адрес должен начинаться с http:// или https://' : 'Адрес указан неверно.',
      detail: m[1],
    }),
  ],
  [
    /^unexpected server response: ([\s\S]*)$/i,
    (m) => ({
      kind: 'notOurServer',
      text: 'Сервер ответил не так, как отвечает сервер заметок. Проверьте адрес сервера.',
      detail: m[1],
    }),
  ],
  [/^invalid json: ([\s\S]*)$/i, (m) => ({ kind: 'notOurServer', text: 'Ответ сервера не читается.', detail: m[1] })],
  [/^not found: /i, () => ({ kind: 'notFound', text: 'Не найдено (возможно, уже удалено).' })],
  [/^file not found$/i, () => ({ kind: 'notFound', text: 'Файл не найден (возможно, уже удалён).' })],
  [/^folder not found$/i, () => ({ kind: 'notFound', text: 'Папка не найдена.' })],
  [/^no file or folder at /i, () => ({ kind: 'notFound', text: 'Файл или папка не найдены.' })],
  [/^two-factor authentication must be enabled/i, () => ({ kind: 'twoFactorSetup', text: 'Сначала включите двухфакторную защиту в веб-версии Velmar.' })],
  [
    /different account/i,
    () => ({
      kind: 'wrongAccount',
      text: 'Сохранённая копия принадлежит другому аккаунту. Войдите под тем же логином, что и раньше.',
    }),
  ],
  [/PIN is required/i, () => ({ kind: 'pinRequired', text: 'Чтобы открыть заметки без сервера, нужен PIN-код: включите его в «Настройки → Защита».' })],
  [
    /^this type of file is not opened directly\b/i,
    () => ({ kind: 'notOpenedDirectly', text: 'Этот файл может оказаться программой: он не открывается из заметок.' }),
  ],
  [/^this file is a program and is not opened$/i, () => ({ kind: 'other', text: 'Это программа: такие файлы не открываются из заметок.' })],
  [
    /^the file is larger than the 100 MB the local storage keeps$/i,
    () => ({
      kind: 'tooLarge',
      text: 'Файл больше 100 МБ: в локальное хранилище добавляются файлы до 100 МБ.',
    }),
  ],
  [
    /^the file is larger than the 20 MB the server accepts$|^the picture is empty or larger than 20 MB$/i,
    () => ({
      kind: 'tooLarge',
      text: 'Файл больше 20 МБ: сервер такие файлы не принимает.',
    }),
  ],
  [/^(file is not available: )?(the )?file is too large$/i, () => ({ kind: 'tooLarge', text: 'Файл слишком большой.' })],
  [/^file is not available: the local copy of the file is missing$/i, () => ({ kind: 'notFound', text: 'Копии файла на этом компьютере нет.' })],
  [/^file is not available: the file has no address yet$/i, () => ({ kind: 'other', text: 'Файл ещё не отправлен на сервер.' })],
  [/^file is not available: ([\s\S]*)$/i, (m) => ({ kind: 'other', text: 'Файл недоступен.', detail: m[1] })],
  [/^unsupported file type/i, () => ({ kind: 'refused', text: 'Такой тип файла сервер не принимает.' })],
  [/^the local storage is not open$/i, () => ({ kind: 'other', text: 'Локальное хранилище не открыто.' })],
  [/^no login in progress$/i, () => ({ kind: 'session', text: 'Вход не начат: введите логин и пароль снова.' })],
  [/^the target file already exists$/i, () => ({ kind: 'other', text: 'Такой файл уже есть.' })],
  [/^cannot move: ([\s\S]*)$/i, (m) => ({ kind: 'cannotMove', text: cannotMoveText(m[1]) })],
  [/^the archive has too many entries$|^the folder has too many files$/i, () => ({ kind: 'tooLarge', text: 'Слишком много файлов.' })],
  [/^an entry in the archive is larger than it claims$/i, () => ({ kind: 'other', text: 'Архив повреждён: запись больше, чем указано.' })],
  [/^zip: ([\s\S]*)$/i, (m) => ({ kind: 'other', text: 'Архив не читается.', detail: m[1] })],
]

const CANNOT_MOVE: Record<string, string> = {
  'a file cannot contain files': 'В файл нельзя положить файлы.',
  'a file cannot contain notes': 'В файл нельзя положить заметки.',
  'a note cannot be moved into itself': 'Заметку нельзя переместить в неё саму.',
  'files cannot be moved': 'Файлы так не перемещаются.',
  'only files can be moved this way': 'Так перемещаются только файлы.',
  'the destination no longer exists': 'Места назначения больше нет.',
}

function cannotMoveText(reason: string): string {
  return CANNOT_MOVE[reason] ?? 'Переместить нельзя.'
}

// The store's and the system's words for a full disk (ENOSPC is os error 28).
const DISK_FULL = /disk is full|disk full|no space left|os error 28\b/i

const noDetail = (message: string) => (/^(request failed|download failed|not found)$/i.test(message) ? '' : message)

export const ACCOUNT_GONE_TEXT =
  'Учётная запись удалена или отключена на сервере. Заметки остались на этом компьютере: откройте их без сервера и сохраните через «Экспорт».'

function serverReading(status: number, message: string, retryAfter: number | null): Reading {
  const detail = noDetail(message)
  if ([401, 403, 404, 410].includes(status) && /\b(user|account)\b.*\b(deleted|removed|disabled|not found|does not exist)\b/i.test(message))
    return { kind: 'accountGone', text: ACCOUNT_GONE_TEXT, detail }
  if (status === 401) return { kind: 'session', text: 'Сессия завершена сервером: войдите снова.', detail }
  if (status === 403) return { kind: 'refused', text: 'Сервер отказал: нет прав на это действие.', detail }
  if (status === 404) return { kind: 'notFound', text: 'Не найдено на сервере (возможно, уже удалено).', detail }
  if (status === 413) return { kind: 'tooLarge', text: 'Файл слишком большой для сервера.', detail }
  if (status === 429) {
    const wait = retryAfter !== null ? `Подождите ${waitText(retryAfter)}` : 'Подождите немного'
    return { kind: 'tooMany', text: `Слишком много попыток. ${wait} и попробуйте снова.`, detail }
  }
  if (status === 502 || status === 503 || status === 504)
    return { kind: 'unavailable', text: `Сервер заметок временно недоступен (ответ ${status}). Попробуйте позже.`, detail }
  if (status >= 500) return { kind: 'server', text: `На сервере произошла ошибка (ответ ${status}). Попробуйте позже.`, detail }
  return { kind: 'request', text: `Сервер не выполнил запрос (ответ ${status}).`, detail }
}

function reading(raw: string): Reading & { status?: number; retryAfter?: number | null } {
  const net = /^network error: ?([\s\S]*)$/i.exec(raw)
  if (net) return { kind: 'network', text: 'Нет связи с сервером.', detail: net[1] }
  if (/^error sending request/i.test(raw)) return { kind: 'network', text: 'Нет связи с сервером.', detail: raw }
  const server = /^server returned (\d+):? ?([\s\S]*?)(?: \(retry after (\d+) s\))?$/i.exec(raw)
  if (server) {
    const status = Number(server[1])
    const retryAfter = server[3] ? Number(server[3]) : null
    return { ...serverReading(status, server[2], retryAfter), status, retryAfter }
  }
  const db = /^database error: ([\s\S]*)$/i.exec(raw)
  if (db || DISK_FULL.test(raw) || /^database is (locked|busy)$|^disk I\/O error$/i.test(raw)) {
    const detail = db ? db[1] : raw
    if (DISK_FULL.test(detail)) return { kind: 'diskFull', text: 'На диске нет места: освободите место и повторите.', detail }
    if (/disk I\/O error/i.test(detail)) return { kind: 'database', text: 'Ошибка чтения или записи диска.', detail }
    if (/database is locked|database is busy/i.test(detail)) return { kind: 'database', text: 'База заметок занята: повторите чуть позже.', detail }
    return { kind: 'database', text: 'Ошибка базы данных заметок.', detail }
  }
  for (const [pattern, say] of FIXED) {
    const m = raw.match(pattern)
    if (m) return say(m)
  }
  if (/permission denied|operation not permitted|read-only file system/i.test(raw))
    return { kind: 'other', text: 'Нет прав на запись: выберите другую папку.', detail: raw }
  // The host's Russian texts are already what the user reads.
  if (CYRILLIC.test(raw) || raw === '') return { kind: 'other', text: raw || GENERIC }
  return { kind: 'other', text: GENERIC, detail: raw }
}

/** What a failure is and how it reads in Russian. */
export function readError(e: unknown): HostError {
  const raw = rawText(e)
  const r = reading(raw)
  return { kind: r.kind, status: r.status ?? null, retryAfter: r.retryAfter ?? null, text: r.text, detail: r.detail ?? '', raw }
}

/** The Russian sentence, then the English detail on its own line. */
export function shown(error: Pick<HostError, 'text' | 'detail'>): string {
  return error.detail ? `${error.text}\n(${error.detail})` : error.text
}

/** The text a failure shows: the Russian sentence and its detail line. */
export function errorMessage(e: unknown): string {
  return shown(readError(e))
}

/** "Не удалось сохранить: на диске нет места…", the detail on its own line. */
export function failureText(what: string, e: unknown): string {
  const error = readError(e)
  // A text nobody taught the reader: what failed, and the words as they came.
  if (error.text === GENERIC) return shown({ text: `${what}.`, detail: error.detail })
  // The host's own Russian sentence is kept as it wrote it.
  const text = error.text === error.raw ? error.text : lowerFirst(error.text)
  return shown({ text: `${what}: ${text}`, detail: error.detail })
}

/** Kept for the callers that named it so: the same as errorMessage. */
export const hostErrorText = errorMessage

/** A wrong server address answers 404 or a page that is not the notes server's. */
export function wrongAddressText(text: string): string | null {
  const m = /server returned (\d+): (request failed|not found)$/i.exec(text)
  if (m && Number(m[1]) < 500) return `По этому адресу сервер заметок не найден (ответ ${m[1]}). Проверьте адрес сервера.`
  if (/^unexpected server response: /i.test(text)) return errorMessage(text)
  return null
}

const LINE_WORDS: Record<string, string> = {
  create: 'Не удалось создать на сервере',
  upload: 'Не удалось отправить файл',
  update: 'Не удалось отправить изменения',
  delete: 'Не удалось удалить на сервере',
  pull: 'Не удалось получить с сервера',
  check: 'Не удалось проверить на сервере',
  'could not download': 'Не удалось скачать',
}

/** A line of the sync's report (its errors and warnings) in Russian. */
export function reportLineText(line: string): string {
  const node = /^(create|upload|update|delete|pull|check|could not download) "([\s\S]*?)": ([\s\S]*)$/.exec(line)
  if (node) {
    const e = readError(node[3])
    return shown({ text: `${LINE_WORDS[node[1]]} «${node[2]}»: ${lowerFirst(e.text)}`, detail: e.detail })
  }
  const late = /^"([\s\S]*)": an older version sent from this device reached the server late/.exec(line)
  if (late) return `«${late[1]}»: старая версия с этого компьютера дошла до сервера позже новой; новая сохранена и отправлена снова.`
  const over = /^"([\s\S]*)": the server's version was written over this device's/.exec(line)
  if (over) return `«${over[1]}»: версия с сервера записана поверх версии этого компьютера; текст этого компьютера сохранён в копии.`
  if (/^server returned no nodes; skipped remote-deletion check/.test(line))
    return 'Сервер не вернул ни одной заметки: на всякий случай удаления с сервера не применены.'
  const shared = /^shared nodes unavailable: ([\s\S]*)$/.exec(line)
  if (shared) {
    const e = readError(shared[1])
    return shown({ text: `Общие заметки недоступны: ${lowerFirst(e.text)}`, detail: e.detail })
  }
  return errorMessage(line)
}
