import { describe, expect, it } from 'vitest'
import { canRetry, codeDigits, codeReady, hostOf, migrateError, migrateSize, needsStorage, percentOf, shownErrors } from './migrate'

describe('migration texts', () => {
  it.each([
    ['server returned 401: unauthorized', false, 'Неверный логин или пароль.'],
    ['server returned 403: forbidden', true, 'Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.'],
    [
      'network error: Could not resolve host: notes.invalid',
      false,
      'Не удалось подключиться к серверу. Имя сервера не находится (DNS). Проверьте адрес и VPN.\n(Could not resolve host: notes.invalid)',
    ],
    [
      'network error: Timeout was reached',
      false,
      'Не удалось подключиться к серверу. Сервер не ответил вовремя. Проверьте адрес, порт и VPN.\n(Timeout was reached)',
    ],
    ['the saved copy belongs to a different account', false, 'Сохранённая копия принадлежит другому аккаунту. Войдите под тем же логином, что и раньше.'],
    ['two-factor authentication must be enabled for migration', false, 'Сначала включите двухфакторную защиту в веб-версии Velmar.'],
    // The server's own disk, not this computer's.
    ['Error: server returned 500: disk full', false, 'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(disk full)'],
  ])('%j', (raw, pending, want) => {
    expect(migrateError(raw, pending)).toBe(want)
  })

  it.each([
    [0, '1 КБ'],
    [300, '1 КБ'],
    [10 * 1024, '10 КБ'],
    [1024 * 1024 - 1, '1024 КБ'],
    [1024 * 1024, '1 МБ'],
    [5.6 * 1024 * 1024, '6 МБ'],
  ])('size of %d bytes', (bytes, want) => {
    expect(migrateSize(bytes)).toBe(want)
  })

  it('takes a code of digits only, at most 8, ready from 6', () => {
    expect(codeDigits('12 34-5a6789')).toBe('12345678')
    expect(codeReady('12345')).toBe(false)
    expect(codeReady('123456')).toBe(true)
  })

  it('counts progress and the job transitions', () => {
    expect([percentOf(0, 0), percentOf(10, 7), percentOf(3, 5), percentOf(3, 0)]).toEqual([100, 30, 0, 100])
    expect(needsStorage(['files waiting: the address of the file storage is not set'])).toBe(true)
    expect(needsStorage(['some files waiting'])).toBe(false)
    const lines = ['a', 'b', 'c', 'd', 'e', 'f'].map((n) => `create "${n}": server returned 500: request failed`)
    const failed = (n: string) => `Не удалось создать на сервере «${n}»: на сервере произошла ошибка (ответ 500). Попробуйте позже.`
    expect(shownErrors(lines)).toEqual({ lines: ['a', 'b', 'c', 'd'].map(failed), more: '…и ещё 2' })
    expect(shownErrors(lines.slice(0, 1)).more).toBe('')
    expect(hostOf(' https://notes.example.com ')).toBe('notes.example.com')
    expect(canRetry('failed', { notes: 0, files: 0 })).toBe(true)
    expect(canRetry('done', { notes: 0, files: 2 })).toBe(true)
    expect(canRetry('done', { notes: 0, files: 0 })).toBe(false)
    expect(canRetry('running', { notes: 5, files: 0 })).toBe(false)
  })
})
