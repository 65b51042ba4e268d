import { describe, expect, it } from 'vitest'
import { hostErrorText, wrongAddressText } from './hostErrors'
import { serverSignInError } from './signInErrors'
import { serverErrorText } from './account'

describe('host failures in Russian', () => {
  it.each([
    ["network error: Couldn't connect to server", "Нет связи с сервером.\n(Couldn't connect to server)"],
    ['network error: ', 'Нет связи с сервером.'],
    ['server returned 500: request failed', 'Сервер ответил ошибкой 500.'],
    ['server returned 404: not found', 'Не найдено на сервере (возможно, уже удалено).'],
    ['server returned 400: username already taken', 'Такое имя пользователя уже занято.'],
    ["unexpected server response: the answer is not the server's JSON", 'Сервер ответил не так, как отвечает сервер заметок. Проверьте адрес сервера.'],
    ['not found: local-1', 'Не найдено (возможно, уже удалено).'],
    ['Error: file not found', 'Файл не найден (возможно, уже удалён).'],
    ['a sync is already running', 'Синхронизация уже идёт.'],
    ['the address of the file storage is not set', 'Не задан адрес хранилища файлов.'],
    ['disk I/O error', 'disk I/O error'],
  ])('%j', (text, shown) => {
    expect(hostErrorText(text)).toBe(shown)
  })

  it('names a wrong server address at sign-in and keeps the network detail out of the sentence', () => {
    expect(serverSignInError('server returned 404: request failed', false)).toBe(
      'По этому адресу сервер заметок не найден (ответ 404). Проверьте адрес сервера.',
    )
    expect(serverSignInError('server returned 405: not found', false)).toMatch(/^По этому адресу сервер заметок не найден \(ответ 405\)/)
    expect(wrongAddressText('server returned 500: database is down')).toBeNull()
    const offline = serverSignInError("network error: Couldn't connect to server", false)
    expect(offline.split('\n')[0]).not.toMatch(/[A-Za-z]/)
  })

  it.each([
    ['server returned 409: username already taken', 'Такое имя пользователя уже занято.'],
    ['server returned 500: request failed', 'Сервер не выполнил запрос.'],
  ])('account panel: %j', (text, shown) => {
    expect(serverErrorText(text)).toBe(shown)
  })
})
