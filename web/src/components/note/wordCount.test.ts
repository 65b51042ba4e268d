import { describe, expect, it } from 'vitest'
import { seededRandom } from '../map/graph'
import { countWords, WordTally } from './wordCount'

const plain = (text: string) => (text.match(/\S+/g) ?? []).length

describe('the word count', () => {
  it.each([
    ['', 0],
    ['   \n\t', 0],
    ['one', 1],
    [' два  слова ', 2],
    ['a\u00a0b\u2003c\u3000d\ufeffe', 5],
    ['emoji 😀 и\r\nстрока', 4],
  ])('counts %j as %i words', (text, words) => {
    expect(countWords(text)).toBe(words)
    expect(new WordTally().count(text)).toBe(words)
  })

  it('follows a text through edits as a fresh count would', () => {
    const random = seededRandom(7)
    const pieces = ['слово', ' ', '\n', 'a', '', '  b c ', '\u00a0', 'xyz\n\n']
    const pick = <T>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)]
    const tally = new WordTally()
    let text = 'Начало текста\nи вторая строка'
    for (let k = 0; k < 2000; k++) {
      const from = Math.floor(random() * (text.length + 1))
      const to = Math.min(text.length, from + Math.floor(random() * 6))
      text = text.slice(0, from) + pick(pieces) + text.slice(to)
      expect(tally.count(text), JSON.stringify(text)).toBe(plain(text))
    }
    // Another note altogether, then back.
    expect(tally.count('совсем другой')).toBe(2)
    expect(tally.count(text)).toBe(plain(text))
  })
})
