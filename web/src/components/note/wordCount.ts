// The note pane's word count: runs of non-blank characters, as `/\S+/g` finds them. A settled
// text is counted again only where it differs from the one counted before, and without building
// an array of its words: a large note is counted once, then each pause in typing costs a
// comparison of the two texts.
import { minimalChange } from '../../editor/noteEditor'

/** The blanks of `\s`. */
function isBlank(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d)
  if (c < 0xa0) return false
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  )
}

/** The words of `text` between `from` and `to`; a word cut by either end counts once. */
export function countWords(text: string, from = 0, to = text.length): number {
  let count = 0
  let inWord = false
  for (let i = from; i < to; i++) {
    const blank = isBlank(text.charCodeAt(i))
    if (!blank && !inWord) count++
    inWord = !blank
  }
  return count
}

export class WordTally {
  private text = ''
  private words = 0

  count(text: string): number {
    const change = minimalChange(this.text, text)
    if (change) {
      // Widened to blanks on both sides, the changed stretch holds whole words in both texts.
      let from = change.from
      let to = change.to
      while (from > 0 && !isBlank(this.text.charCodeAt(from - 1))) from--
      while (to < this.text.length && !isBlank(this.text.charCodeAt(to))) to++
      const newTo = to + text.length - this.text.length
      this.words += countWords(text, from, newTo) - countWords(this.text, from, to)
      this.text = text
    }
    return this.words
  }
}
