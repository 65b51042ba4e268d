import { beforeEach, describe, expect, it } from 'vitest'
import { listCommands, normalize, readRecent, recentKey, recordRecent, scoreCommand, type PaletteCommand } from './palette'

const cmd = (id: string, title: string, words = '', group = 'Заметки', enabled?: () => boolean): PaletteCommand => ({
  id,
  group,
  title,
  words,
  enabled,
  run: () => {},
})

const table = [
  cmd('note.new', 'Новая заметка', 'создать добавить new note'),
  cmd('category.new', 'Новая категория', 'папка создать new folder'),
  cmd('note.favorite', 'В избранное или убрать из избранного', 'избранное звезда закладка favorite star bookmark'),
  cmd('search', 'Искать по заметкам', 'найти поиск search find', 'Навигация'),
  cmd('theme.dark', 'Тема: тёмная', 'dark ночь', 'Оформление'),
  cmd('lock', 'Заблокировать приложение', 'lock', 'Аккаунт', () => false),
]

describe('normalize', () => {
  it.each([
    ['Тёмная  Тема!', 'темная тема'],
    ['  a-b_c/d  ', 'a b c d'],
    ['Ёлка 2FA', 'елка 2fa'],
    ['…', ''],
  ])('%j', (text, expected) => expect(normalize(text)).toBe(expected))
})

describe('scoreCommand', () => {
  it.each([
    ['нов зам', 'note.new', 1],
    ['зам', 'note.new', 1],
    ['нов', 'note.new', 0],
    ['метк', 'note.new', 3],
    ['bookmark', 'note.favorite', 6],
    ['навигация', 'search', 6],
    ['темн', 'theme.dark', 1],
    ['', 'note.new', 0],
    ['xyz', 'note.new', null],
  ])('%j for %s', (query, id, score) => {
    expect(
      scoreCommand(
        table.find((c) => c.id === id)!,
        query,
      ),
    ).toBe(score)
  })
})

describe('listCommands', () => {
  it('puts the best score first, then the recent rank, then table order', () => {
    expect(listCommands(table, 'нов зам', []).map((c) => c.command.id)[0]).toBe('note.new')
    expect(listCommands(table, 'нов', []).map((c) => c.command.id)).toEqual(['note.new', 'category.new'])
    expect(listCommands(table, 'нов', ['category.new']).map((c) => c.command.id)).toEqual(['category.new', 'note.new'])
    expect(listCommands(table, 'bookmark', []).map((c) => c.command.id)).toEqual(['note.favorite'])
  })
  it('lists recent ones first under "Недавние" with no query, disabled ones never, eight at most', () => {
    const many = [...table, ...Array.from({ length: 10 }, (_, i) => cmd(`x${i}`, `Команда ${i}`))]
    const got = listCommands(many, ' ', ['search', 'lock', 'gone'])
    expect(got.map((c) => [c.command.id, c.section]).slice(0, 2)).toEqual([
      ['search', 'Недавние'],
      ['note.new', 'Команды'],
    ])
    expect(got).toHaveLength(8)
    expect(got.some((c) => c.command.id === 'lock')).toBe(false)
  })
  it('shows twelve at most with a query', () => {
    const many = Array.from({ length: 20 }, (_, i) => cmd(`x${i}`, `Команда ${i}`))
    expect(listCommands(many, 'ком', [])).toHaveLength(12)
  })
})

describe('recent commands', () => {
  beforeEach(() => localStorage.clear())
  it('reads per profile and drops what is not a text', () => {
    expect(recentKey(false)).toBe('velmar:recent-commands')
    expect(recentKey(true)).toBe('velmar:recent-commands:local')
    localStorage.setItem('velmar:recent-commands', JSON.stringify(['a', 3, null, 'b']))
    expect(readRecent('velmar:recent-commands')).toEqual(['a', 'b'])
  })
  it.each(['{broken', '{"a":1}', '"text"', 'null'])('a stored %j counts as empty', (value) => {
    localStorage.setItem('velmar:recent-commands', value)
    expect(readRecent('velmar:recent-commands')).toEqual([])
    expect(recordRecent('velmar:recent-commands', 'x')).toEqual(['x'])
  })
  it('puts the latest first and keeps six', () => {
    const key = recentKey(false)
    for (const id of ['1', '2', '3', '4', '5', '6', '7', '3']) recordRecent(key, id)
    expect(readRecent(key)).toEqual(['3', '7', '6', '5', '4', '2'])
  })
})
