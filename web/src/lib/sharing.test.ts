import { describe, expect, it } from 'vitest'
import { guessWebAddress, invitationLink, joinCode, levelLabel, personName, publicLink, sharingErrorText } from './sharing'

describe('links', () => {
  it('cuts trailing slashes and encodes the code', () => {
    expect(publicLink('https://notes.example.org//', 'n1')).toBe('https://notes.example.org/doc/n1')
    expect(invitationLink('https://notes.example.org/', 'AB 12&')).toBe('https://notes.example.org/dashboard/join-workspace?code=AB%2012%26')
  })

  it.each([
    ['https://api.notes.example.org:8443', 'https://notes.example.org:8443'],
    ['https://team-api.example.org', 'https://team.example.org'],
    ['http://api-team.example.org/', 'http://team.example.org'],
    ['https://notes.example.org', null],
    ['not an address', null],
  ])('guessWebAddress(%j)', (server, guess) => expect(guessWebAddress(server)).toBe(guess))
})

describe('joinCode', () => {
  it.each([
    ['  k7m2 qx ', 'K7M2QX'],
    ['https://notes.example.org/dashboard/join-workspace?code=ab12cd', 'AB12CD'],
    ['https://notes.example.org/dashboard/join-workspace', ''],
    ['', ''],
  ])('%j', (text, code) => expect(joinCode(text)).toBe(code))
})

describe('sharingErrorText', () => {
  it.each([
    ['server returned 403: Forbidden', 'Нет прав: доступом управляет владелец заметки или администратор.'],
    ['server returned 404: invitation not found', 'Не найдено: такого кода нет, он отозван, либо заметку удалили.'],
    ['server returned 401: token expired', 'Сессия закончилась, войдите заново.'],
    ['server returned 400: Invalid permission level', 'Сервер не принимает такой уровень доступа.'],
    ['server returned 409: user already has access', 'У этого человека уже есть доступ к заметке.'],
    ['server returned 400: current password is incorrect', 'Текущий пароль неверный.'],
  ])('%j', (error, text) => expect(sharingErrorText(error)).toBe(text))
})

describe('names', () => {
  it('names levels and people', () => {
    expect(levelLabel(2)).toBe('Редактирование')
    expect(levelLabel(7)).toBe('Уровень 7')
    expect(personName({ id: 'u', username: 'boris', avatar: '' }, 'u')).toBe('boris')
    expect(personName(null, 'u-1234abcd')).toBe('пользователь …abcd')
    expect(personName({ id: 'u', username: '', avatar: '' }, 'u-99')).toBe('пользователь …u-99')
  })
})
