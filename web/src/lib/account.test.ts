import { describe, expect, it } from 'vitest'
import {
  avatarAddress,
  createdLong,
  deviceName,
  emailOk,
  groupSecret,
  initials,
  keepRole,
  nameHue,
  passwordProblem,
  serverErrorText,
  sessionPlace,
} from './account'
import type { Account } from '../api'

describe('serverErrorText', () => {
  it.each([
    ['server returned 400: current password is incorrect', 'Текущий пароль неверный.'],
    ['server returned 409: Username already exists', 'Такое имя пользователя уже занято.'],
    ["Key: 'User.Username' Error:Field validation for 'Username' failed on the 'min' tag", 'Имя пользователя: от 5 до 30 символов.'],
    ["Field validation for 'Password' failed", 'Пароль: от 4 до 50 символов.'],
    ['server returned 400: invalid totp passcode', 'Код не подошёл. Проверьте, что время на телефоне верное, и попробуйте новый код.'],
    ['server returned 403: forbidden', 'Недостаточно прав для этого действия.'],
    // the table's order decides: a not-found text that also says unauthorized is about rights
    ['unauthorized: user not found', 'Недостаточно прав для этого действия.'],
    ['server returned 404: user not found', 'Не найдено на сервере (возможно, уже удалено).'],
    // The server's disk, not this computer's: a server failure, said as one.
    ['server returned 500: disk full', 'На сервере произошла ошибка (ответ 500). Попробуйте позже.\n(disk full)'],
    ['server returned 500: ', 'На сервере произошла ошибка (ответ 500). Попробуйте позже.'],
    ['', 'Не удалось выполнить действие.'],
  ])('%j', (error, text) => expect(serverErrorText(error)).toBe(text))
})

describe('deviceName', () => {
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36'
  const edge = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0'
  it.each([
    ['', 'Неизвестное устройство'],
    ['Velmar/1.8.0 (Linux)', 'Приложение для компьютера'],
    [mac, 'Chrome · macOS'],
    [edge, 'Edge · Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', 'Firefox · Linux'],
    ['curl/8.0', 'curl/8.0'],
    ['x'.repeat(60), 'x'.repeat(40)],
  ])('%j', (ua, name) => expect(deviceName(ua)).toBe(name))
})

describe('sessionPlace', () => {
  it.each([
    ['Unknown', '192.168.1.5', 'локальная сеть · 192.168.1.5'],
    ['', '8.8.8.8', '8.8.8.8'],
    ['Berlin', '8.8.8.8', 'Berlin · 8.8.8.8'],
    ['unknown location', '172.20.0.1', 'локальная сеть · 172.20.0.1'],
    ['', '172.32.0.1', '172.32.0.1'],
    ['', '1234.168.0.1', '1234.168.0.1'],
    ['', 'fd12:3456::1', 'локальная сеть · fd12:3456::1'],
    ['', 'FE80::1', 'локальная сеть · FE80::1'],
    ['', '2001:db8::1', '2001:db8::1'],
  ])('%j %j', (location, ip, place) => expect(sessionPlace(location, ip)).toBe(place))
})

describe('form rules', () => {
  it.each([
    ['abc', 'abc', 'Пароль короче 4 символов.'],
    ['a'.repeat(51), 'a'.repeat(51), 'Пароль длиннее 50 символов.'],
    ['secret1', 'secret2', 'Пароли не совпадают.'],
    ['secret1', 'secret1', null],
  ])('passwordProblem(%j, %j)', (p, r, problem) => expect(passwordProblem(p, r)).toBe(problem))

  it.each([
    ['', true],
    [' anna@example.org ', true],
    ['anna@example', false],
    ['an na@example.org', false],
    ['anna@ex@ample.org', false],
  ])('emailOk(%j)', (text, ok) => expect(emailOk(text)).toBe(ok))

  it('groups a secret in fours', () => {
    expect(groupSecret('JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP')).toBe('JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP')
    expect(groupSecret(' AB CDE ')).toBe('ABCD E')
  })

  it('keeps the role an answer leaves out', () => {
    const before = { role: 2 } as Account
    expect(keepRole({ role: 0 } as Account, before).role).toBe(2)
    expect(keepRole({ role: 1 } as Account, before).role).toBe(1)
    expect(keepRole({ role: 0 } as Account, null).role).toBe(0)
  })

  it('writes the creation date in words without the year mark', () => {
    expect(createdLong(0)).toBe('—')
    expect(createdLong(1_700_000_000)).toBe('15 ноября 2023')
    expect(createdLong(1_700_000_000_000)).toBe('15 ноября 2023')
  })
})

describe('avatars', () => {
  it.each([
    ['a web address as it is', 'https://cdn.example.org/a.png', 'base/', 'https://cdn.example.org/a.png'],
    ['a file name under the storage', 'me & you.png', 'https://files.example.org/', 'https://files.example.org/u1/avatar?v=me%20%26%20you.png'],
    ['no storage base', 'a.png', null, null],
    ['no picture', '  ', 'https://files.example.org/', null],
  ])('%s', (_, avatar, base, address) => expect(avatarAddress(base, { id: 'u1', avatar })).toBe(address))

  it.each([
    ['Анна Писательница', 'АП'],
    ['  анна   писательница  третья ', 'АП'],
    ['bob', 'BO'],
    ['Я', 'Я'],
    ['   ', '?'],
  ])('the initials of %j are %j', (name, letters) => expect(initials(name)).toBe(letters))

  it('hashes the name into a hue', () => {
    expect(nameHue('')).toBe(0)
    expect(nameHue('ab')).toBe((97 * 31 + 98) % 360)
    expect(nameHue('anna')).toBeLessThan(360)
  })
})
