import { afterEach, describe, expect, it } from 'vitest'
import { localSignInError, serverSignInError } from './signInErrors'

const CERT =
  'Сертификат сервера не принят: он выдан неизвестным центром или не подходит к имени. Сертификат должен быть доверенным в системном хранилище сертификатов.'
const CANNOT = 'Не удалось подключиться к серверу. '

describe('server sign-in errors', () => {
  afterEach(() => document.documentElement.classList.remove('mac'))

  it.each([
    ['a PIN is required to open the notes without the server', false, 'Чтобы открыть заметки без сервера, нужен PIN-код: включите его в «Настройки → Защита».'],
    ['server returned 401: invalid username or password', false, 'Неверный логин или пароль.'],
    ['server returned 403: forbidden', false, 'Неверный логин или пароль.'],
    ['server returned 401: invalid code', true, 'Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.'],
    ['network error: SSL peer certificate or SSH remote key was not OK', false, CANNOT + CERT + '\n(SSL peer certificate or SSH remote key was not OK)'],
    [
      'network error: Could not resolve host: notes.invalid',
      false,
      CANNOT + 'Имя сервера не находится (DNS). Проверьте адрес и VPN.\n(Could not resolve host: notes.invalid)',
    ],
    [
      "network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server (Connection refused)",
      false,
      CANNOT +
        "Сервер отказал в соединении: проверьте порт и что сервер запущен.\n(Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server (Connection refused))",
    ],
    // As the host gives it for a stopped server: the message, then libcurl's error buffer.
    [
      "network error: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      false,
      CANNOT +
        "Сервер отказал в соединении: проверьте порт и что сервер запущен.\n(Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server)",
    ],
    [
      'network error: Operation timed out after 30000 milliseconds',
      false,
      CANNOT + 'Сервер не ответил вовремя. Проверьте адрес, порт и VPN.\n(Operation timed out after 30000 milliseconds)',
    ],
    [
      'network error: error:0A00010B:SSL routines::wrong version number',
      false,
      CANNOT + 'Похоже, на этом порту работает http, а не https. Попробуйте http://.\n(error:0A00010B:SSL routines::wrong version number)',
    ],
    ['error sending request: broken pipe', false, CANNOT + 'Проверьте адрес и сеть.\n(error sending request: broken pipe)'],
    [
      'the notes on this computer belong to a different account',
      false,
      'Сохранённая копия принадлежит другому аккаунту. Войдите под тем же логином, что и раньше.',
    ],
    ['server returned 400: two-factor authentication must be enabled', false, 'Сначала включите двухфакторную защиту в веб-версии Velmar.'],
    ['server returned 500: internal server error', false, 'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(internal server error)'],
    [
      'server returned 429: too many requests (retry after 30 s)',
      false,
      'Слишком много попыток входа. Подождите 30 секунд и попробуйте снова.\n(too many requests)',
    ],
    [
      'server returned 429: too many attempts, try again later',
      true,
      'Слишком много попыток ввести код. Подождите немного и попробуйте снова.\n(too many attempts, try again later)',
    ],
    ['server returned 502: request failed', false, 'Сервер заметок временно недоступен (ответ 502). Попробуйте позже.'],
    ['server returned 503: request failed', false, 'Сервер заметок временно недоступен (ответ 503). Попробуйте позже.'],
  ])('%s (second step %s)', (text, secondStep, shown) => {
    expect(serverSignInError(text, secondStep)).toBe(shown)
  })

  it('names the macOS keychain only on a Mac', () => {
    document.documentElement.classList.add('mac')
    expect(serverSignInError('network error: tls handshake failed', false)).toContain('в связке ключей macOS.')
  })
})

describe('local storage errors', () => {
  it.each([
    ['a PIN is required for the local storage', 'Для локального хранилища нужен PIN-код.'],
    ['the local storage already exists', 'Локальное хранилище на этом компьютере уже есть: откройте его.'],
    ['Error: database error: database or disk is full', 'На диске нет места: освободите место и повторите.\n(database or disk is full)'],
  ])('%s', (text, shown) => expect(localSignInError(text)).toBe(shown))
})
