import { describe, expect, it } from 'vitest'
import { bytesText } from './fileText'

const utf8 = (s: string) => new TextEncoder().encode(s)
const join = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((p) => [...p]))

describe('bytesText', () => {
  it.each([
    ['UTF-8', utf8('Привет, мир'), undefined, 'Привет, мир'],
    ['UTF-8 with a byte-order mark', join(new Uint8Array([0xef, 0xbb, 0xbf]), utf8('текст')), undefined, 'текст'],
    // "Ж" is two bytes: a count of 3 cuts it, and the cut reading drops the last 3 bytes.
    ['UTF-8 cut inside a character', utf8('abcdЖ'), 5, 'ab'],
    ['windows-1251', new Uint8Array([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2]), undefined, 'Привет'],
    ['a short windows-1251 text', new Uint8Array([0xc4, 0xe0]), undefined, 'Да'],
    ['only the first bytes', utf8('a'.repeat(10_000)), undefined, 'a'.repeat(8192)],
  ])('%s', (_, bytes, count, expected) => {
    expect(bytesText(bytes, count)).toBe(expected)
  })
})
