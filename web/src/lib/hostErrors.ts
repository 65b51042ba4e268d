// The host's and the server's English failure texts as the user reads them. The English detail a
// network failure carries (libcurl's words) goes on a line of its own, never into the sentence.

const TEXTS: readonly [RegExp, (m: RegExpMatchArray) => string][] = [
  [/^network error: ?([\s\S]*)$/i, (m) => 'Нет связи с сервером.' + (m[1] ? `\n(${m[1]})` : '')],
  [/^server returned (\d+): request failed$/i, (m) => `Сервер ответил ошибкой ${m[1]}.`],
  [/^server returned 404: .*not found$/i, () => 'Не найдено на сервере (возможно, уже удалено).'],
  [/^server returned \d+: .*username already (exists|taken)/i, () => 'Такое имя пользователя уже занято.'],
  [/^unexpected server response: /i, () => 'Сервер ответил не так, как отвечает сервер заметок. Проверьте адрес сервера.'],
  [/^not found: /i, () => 'Не найдено (возможно, уже удалено).'],
  [/^file not found$/i, () => 'Файл не найден (возможно, уже удалён).'],
  [/^folder not found$/i, () => 'Папка не найдена.'],
  [/^not signed in$/i, () => 'Вход не выполнен.'],
  [/^a sync is already running$/i, () => 'Синхронизация уже идёт.'],
  [/^the address of the file storage is not set$/i, () => 'Не задан адрес хранилища файлов.'],
  [/^this file is a program and is not opened$/i, () => 'Это программа: такие файлы не открываются из заметок.'],
  [/^the file is larger than the 100 MB the local storage keeps$/i, () => 'Файл больше 100 МБ: в локальное хранилище добавляются файлы до 100 МБ.'],
]

/** The Russian text of a host failure; a text it does not know is left as it came. */
export function hostErrorText(text: string): string {
  const raw = text.replace(/^Error: /, '').trim()
  for (const [pattern, say] of TEXTS) {
    const m = raw.match(pattern)
    if (m) return say(m)
  }
  return raw
}

/** A wrong server address answers 404 or a page that is not the notes server's. */
export function wrongAddressText(text: string): string | null {
  const m = /server returned (\d+): (request failed|not found)$/i.exec(text)
  if (m) return `По этому адресу сервер заметок не найден (ответ ${m[1]}). Проверьте адрес сервера.`
  if (/^unexpected server response: /i.test(text)) return hostErrorText(text)
  return null
}
