import { describe, expect, it } from 'vitest'
import { errorMessage, failureText, readError, reportLineText, waitText, wrongAddressText } from './hostErrors'
import { serverSignInError } from './signInErrors'
import { serverErrorText } from './account'
import { sharingErrorText } from './sharing'
import { isNetworkError, isSessionError } from '../stores/app'

describe('host failures in Russian', () => {
  it.each([
    ["network error: Couldn't connect to server", 'network', "Нет связи с сервером.\n(Couldn't connect to server)"],
    ['network error: ', 'network', 'Нет связи с сервером.'],
    ['server returned 500: request failed', 'server', 'На сервере произошла ошибка (ответ 500). Попробуйте позже.'],
    // The server answered: it is up, only its database is not.
    [
      'server returned 500: could not connect to database',
      'server',
      'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(could not connect to database)',
    ],
    ['server returned 502: request failed', 'unavailable', 'Сервер заметок временно недоступен (ответ 502). Попробуйте позже.'],
    ['server returned 413: request failed', 'tooLarge', 'Файл слишком большой для сервера.'],
    [
      'server returned 429: too many requests (retry after 30 s)',
      'tooMany',
      'Слишком много попыток. Подождите 30 секунд и попробуйте снова.\n(too many requests)',
    ],
    ['server returned 401: unauthorized', 'session', 'Сессия завершена сервером: войдите снова.\n(unauthorized)'],
    ['server returned 404: not found', 'notFound', 'Не найдено на сервере (возможно, уже удалено).'],
    ['server returned 400: username already taken', 'request', 'Сервер не выполнил запрос (ответ 400).\n(username already taken)'],
    ['database error: database or disk is full', 'diskFull', 'На диске нет места: освободите место и повторите.\n(database or disk is full)'],
    ['No space left on device', 'diskFull', 'На диске нет места: освободите место и повторите.\n(No space left on device)'],
    ['could not write the copy (os error 28)', 'diskFull', 'На диске нет места: освободите место и повторите.\n(could not write the copy (os error 28))'],
    [
      'this type of file is not opened directly: it could be a program',
      'notOpenedDirectly',
      'Этот файл может оказаться программой: он не открывается из заметок.',
    ],
    ['database error: file is not a database', 'database', 'Ошибка базы данных заметок.\n(file is not a database)'],
    [
      "unexpected server response: the answer is not the server's JSON",
      'notOurServer',
      "Сервер ответил не так, как отвечает сервер заметок. Проверьте адрес сервера.\n(the answer is not the server's JSON)",
    ],
    ['not found: local-1', 'notFound', 'Не найдено (возможно, уже удалено).'],
    ['Error: file not found', 'notFound', 'Файл не найден (возможно, уже удалён).'],
    ['a sync is already running', 'syncRunning', 'Синхронизация уже идёт.'],
    ['the address of the file storage is not set', 'storageNotSet', 'Не задан адрес хранилища файлов.'],
    ['cannot move: a note cannot be moved into itself', 'cannotMove', 'Заметку нельзя переместить в неё саму.'],
    ['Для импорта не хватает места на диске: нужно около 2 ГБ', 'other', 'Для импорта не хватает места на диске: нужно около 2 ГБ'],
    ['disk I/O error', 'database', 'Ошибка чтения или записи диска.\n(disk I/O error)'],
    // A text nobody taught it never becomes the sentence.
    ['the widget frobbed', 'other', 'Не удалось выполнить действие.\n(the widget frobbed)'],
  ])('%j', (text, kind, shown) => {
    expect(readError(text).kind).toBe(kind)
    expect(errorMessage(text)).toBe(shown)
  })

  it('reads the status and the wait, and says the wait in words', () => {
    expect(readError('server returned 429: too many requests (retry after 90 s)')).toMatchObject({ status: 429, retryAfter: 90 })
    expect(readError('server returned 503: request failed')).toMatchObject({ status: 503, retryAfter: null })
    expect([1, 2, 5, 21, 59, 60, 61, 300].map(waitText)).toEqual([
      '1 секунду',
      '2 секунды',
      '5 секунд',
      '21 секунду',
      '59 секунд',
      '1 минуту',
      '2 минуты',
      '5 минут',
    ])
  })

  it('takes only an unreachable server for offline and only a 401 for a lost session', () => {
    expect(isNetworkError('server returned 500: could not connect to database')).toBe(false)
    expect(isNetworkError('network error: Timeout was reached')).toBe(true)
    expect(isSessionError('server returned 401: invalid refresh token')).toBe(true)
    expect(isSessionError('server returned 500: the network of the session store is down')).toBe(false)
  })

  // The server's word that the account is gone: the user learns the notes are still here.
  it.each([
    ['server returned 401: user was deleted', 'accountGone'],
    ['server returned 403: account disabled', 'accountGone'],
    ['server returned 401: invalid refresh token', 'session'],
    ['server returned 500: user store not found', 'server'],
  ])('%j is %s', (text, kind) => {
    expect(readError(text).kind).toBe(kind)
  })

  it('says at sign-in and in the status line that the account was deleted', async () => {
    const { appStore, syncStatus } = await import('../stores/app')
    expect(serverSignInError('server returned 401: user was deleted', false).split('\n')[0]).toMatch(/^Учётная запись удалена/)
    appStore.syncError = 'server returned 404: user not found'
    expect(syncStatus.value).toMatchObject({ label: 'Учётная запись удалена на сервере' })
    appStore.syncError = null
  })

  it('puts the sync report lines in Russian, detail apart', () => {
    expect(reportLineText('create "Заметка при 500": server returned 500: internal server error')).toBe(
      'Не удалось создать на сервере «Заметка при 500»: на сервере произошла ошибка (ответ 500). Попробуйте позже.\n(internal server error)',
    )
    expect(reportLineText('upload "большой.pdf": server returned 413: request failed')).toBe(
      'Не удалось отправить файл «большой.pdf»: файл слишком большой для сервера.',
    )
    expect(reportLineText('files waiting: the address of the file storage is not set')).toBe('Файлы ждут отправки: не задан адрес хранилища файлов.')
    expect(reportLineText('could not download "a.png": network error: Timeout was reached')).toBe(
      'Не удалось скачать «a.png»: нет связи с сервером.\n(Timeout was reached)',
    )
  })

  it('starts a failure with what failed', () => {
    expect(failureText('Не удалось сделать копию', 'database error: database or disk is full')).toBe(
      'Не удалось сделать копию: на диске нет места: освободите место и повторите.\n(database or disk is full)',
    )
    expect(failureText('Не удалось', 'PIN: ровно 6 цифр')).toBe('Не удалось: PIN: ровно 6 цифр')
  })

  it('names a wrong server address at sign-in and keeps the network detail out of the sentence', () => {
    expect(serverSignInError('server returned 404: request failed', false)).toBe(
      'По этому адресу сервер заметок не найден (ответ 404). Проверьте адрес сервера.',
    )
    expect(serverSignInError('server returned 405: not found', false)).toMatch(/^По этому адресу сервер заметок не найден \(ответ 405\)/)
    expect(wrongAddressText('server returned 500: database is down')).toBeNull()
    // A gateway's page: the address is right, the server is down for a while.
    expect(wrongAddressText('server returned 502: request failed')).toBeNull()
    const offline = serverSignInError("network error: Couldn't connect to server", false)
    expect(offline.split('\n')[0]).not.toMatch(/[A-Za-z]/)
  })

  it.each([
    ['server returned 409: username already taken', 'Такое имя пользователя уже занято.'],
    ['server returned 400: request failed', 'Сервер не выполнил запрос (ответ 400).'],
    ['server returned 500: request failed', 'На сервере произошла ошибка (ответ 500). Попробуйте позже.'],
    ['network error: Timeout was reached', 'Нет связи с сервером.\n(Timeout was reached)'],
  ])('account panel: %j', (text, shown) => {
    expect(serverErrorText(text)).toBe(shown)
  })

  it.each([
    ['server returned 403: forbidden', 'Нет прав: доступом управляет владелец заметки или администратор.'],
    ['server returned 409: already shared', 'У этого человека уже есть доступ к заметке.'],
    // "not found" in a 500's words is no missing code.
    ['server returned 500: share store not found', 'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(share store not found)'],
  ])('sharing: %j', (text, shown) => {
    expect(sharingErrorText(text)).toBe(shown)
  })
})
