// Turns the host's English failure texts of the sign-in into what the user reads.
import { errorMessage, readError, shown, waitText, wrongAddressText } from './hostErrors'

const isMac = () => document.documentElement.classList.contains('mac')

/** Where a trusted certificate lives, named for the system the window runs on. */
function trustStore(): string {
  return isMac() ? 'в связке ключей macOS' : 'в системном хранилище сертификатов'
}

/** The hint for a failed connection, then the raw detail on its own line. */
export function networkHint(text: string): string {
  const detail = text.replace(/^network error: /, '')
  const d = detail.toLowerCase()
  let hint: string
  if (/certificate|unknown ?issuer|invalid peer|handshake|tls/.test(d))
    hint = `Сертификат сервера не принят: он выдан неизвестным центром или не подходит к имени. Сертификат должен быть доверенным ${trustStore()}.`
  else if (/dns|lookup|resolve|name or service/.test(d)) hint = 'Имя сервера не находится (DNS). Проверьте адрес и VPN.'
  // libcurl 7.88 reports a refused connection as "Couldn't connect to server", without the word.
  else if (d.includes('refused') || d.includes("couldn't connect to server")) hint = 'Сервер отказал в соединении: проверьте порт и что сервер запущен.'
  else if (/timed out|timeout/.test(d)) hint = 'Сервер не ответил вовремя. Проверьте адрес, порт и VPN.'
  else if (/wrong version number|packet length|record overflow|http/.test(d)) hint = 'Похоже, на этом порту работает http, а не https. Попробуйте http://.'
  else hint = 'Проверьте адрес и сеть.'
  return `${hint}\n(${detail})`
}

export function serverSignInError(text: string, secondStep: boolean): string {
  const e = readError(text)
  if (e.kind === 'pinRequired' || e.kind === 'wrongAccount' || e.kind === 'accountGone') return shown(e)
  if (/two-factor authentication must be enabled/.test(text)) return 'Сначала включите двухфакторную защиту в веб-версии Velmar.'
  if (e.status === 401 || e.status === 403)
    return secondStep ? 'Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.' : 'Неверный логин или пароль.'
  if (e.kind === 'network') return 'Не удалось подключиться к серверу. ' + networkHint(e.detail)
  if (e.kind === 'tooMany') {
    const wait = e.retryAfter !== null ? `Подождите ${waitText(e.retryAfter)}` : 'Подождите немного'
    const what = secondStep ? 'Слишком много попыток ввести код.' : 'Слишком много попыток входа.'
    return shown({ text: `${what} ${wait} и попробуйте снова.`, detail: e.detail })
  }
  return wrongAddressText(text) ?? shown(e)
}

export function localSignInError(text: string): string {
  if (text.includes('PIN is required')) return 'Для локального хранилища нужен PIN-код.'
  if (text.includes('already exists')) return 'Локальное хранилище на этом компьютере уже есть: откройте его.'
  return errorMessage(text)
}
