import { describe, expect, it } from 'vitest'
import { ROLE } from '../api/constants'
import { plural } from './plural'
import { byGender, quoted } from './words'

describe('Russian words', () => {
  it.each([
    [1, 'вложение'],
    [3, 'вложения'],
    [4, 'вложения'],
    [5, 'вложений'],
    [11, 'вложений'],
    [21, 'вложение'],
    [104, 'вложения'],
    [112, 'вложений'],
  ])('%i %s', (n, word) => {
    expect(plural(n, 'вложение', 'вложения', 'вложений')).toBe(word)
  })

  it.each([
    [ROLE.document, 'удалена'],
    [ROLE.category, 'удалена'],
    [ROLE.team, 'удалена'],
    [ROLE.workspace, 'удалён'],
    [ROLE.resource, 'удалён'],
  ])('a node of role %i is %s', (role, word) => {
    expect(byGender(role, 'удалён', 'удалена')).toBe(word)
  })

  it.each([
    ['Таблица', '«Таблица»'],
    ['«Таблица»', '«„Таблица“»'],
    ['Отчёт «Q1» и «Q2»', '«Отчёт „Q1“ и „Q2“»'],
    ['', '«»'],
  ])('quotes %j as %j', (name, text) => {
    expect(quoted(name)).toBe(text)
  })
})
