import { describe, expect, it } from 'vitest'
import { collator, compareNames, isKeyed } from './nameOrder'

const sign = (x: number) => Math.sign(x) || 0

describe('compareNames', () => {
  it.each([
    ['Заметка 2', 'Заметка 10'],
    ['заметка 10', 'Заметка 10'],
    ['Заметка 010', 'Заметка 10'],
    ['Заметка 9', 'Заметка 10а'],
    ['a 1', 'a1'],
    ['a-b', 'ab'],
    ['a b', 'a-b'],
    ['Ёлка', 'елка'],
    ['ель', 'Ёлка'],
    ['и', 'й'],
    ['ь', 'ъ'],
    ['Яблоко', 'apple'],
    ['1.2', '1.10'],
    ['00', '0'],
    ['0', '1'],
    ['x', 'x0'],
    ['«Б»', '"А"'],
    ['Глава (2)', 'Глава [1]'],
    ['1' + '0'.repeat(40), '1' + '0'.repeat(39) + '1'],
    ['straße', 'strasse'],
    ['café', 'cafe'],
    // A combining mark after the first difference: canonically the same letter.
    ['й', 'и\u0306'],
    ['йа', 'и\u0306б'],
    ['日記', 'Дневник'],
  ])('%s against %s as the collator orders them', (a, b) => {
    expect(sign(compareNames(a, b))).toBe(sign(collator.compare(a, b)))
    expect(sign(compareNames(b, a))).toBe(sign(collator.compare(b, a)))
  })

  it('orders the usual names itself and leaves the others to the collator', () => {
    expect(isKeyed('Заметка 12')).toBe(true)
    expect(isKeyed('Категория 3.4 (черновик)')).toBe(true)
    expect(isKeyed('café')).toBe(false)
    expect(isKeyed('n' + '1'.repeat(31))).toBe(false)
  })

  it('agrees with the collator on a seeded run of random names', () => {
    // Mostly characters the keys know, some they do not, so both paths meet.
    const pool = [...'аАбвеЕёЁжийЙкоъьыяЯabzZ  -_.,()«»"\'!?#&+/0123456789', 'é', 'ß', 'ё', '—', 'Ω']
    let seed = 20261218
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31
    const name = () => Array.from({ length: 1 + Math.floor(next() * 8) }, () => pool[Math.floor(next() * pool.length)]).join('')
    const names = Array.from({ length: 600 }, name)
    const wrong: string[] = []
    for (let i = 0; i + 1 < names.length; i++)
      for (const j of [i + 1, names.length - 1 - i]) {
        const [a, b] = [names[i], names[j]]
        if (sign(compareNames(a, b)) !== sign(collator.compare(a, b))) wrong.push(`${JSON.stringify(a)} ${JSON.stringify(b)}`)
      }
    expect(wrong).toEqual([])
    const sorted = [...names].sort(compareNames)
    for (let i = 1; i < sorted.length; i++) expect(collator.compare(sorted[i - 1], sorted[i])).toBeLessThanOrEqual(0)
  })
})
