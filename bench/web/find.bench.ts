// Find over many notes and the sidebar's local search over a large tree. By hand, from web/:
//   npx vitest bench --run --root .. --dir ../bench/web
import { bench, describe } from 'vitest'
import { blankNode } from '../../web/src/api/fake/nodes'
import { ROLE } from '../../web/src/api/constants'
import { compileMatcher } from '../../web/src/lib/matcher'
import { parseQuery, searchResults } from '../../web/src/lib/search'
import { matchNotes } from '../../web/src/components/find/findDialog'

const WORDS = ['кот', 'котлета', 'план', 'встреча', 'заметка', 'дом', 'работа', 'пирог', 'сад', 'море']

function notes(count: number) {
  const list = []
  const texts = new Map<string, { content: string; compiled: string }>()
  for (let i = 0; i < count; i++) {
    const id = `n${i}`
    let content = ''
    for (let line = 0; line < 40; line++) content += `${WORDS[(i + line) % WORDS.length]} строка ${line} ${WORDS[(i * 7 + line) % WORDS.length]}\n`
    list.push(blankNode({ id, name: `Заметка ${i}`, role: ROLE.document, tags: i % 3 ? 'work' : 'home', content }))
    texts.set(id, { content, compiled: '' })
  }
  return { list, texts }
}

for (const count of [1_000, 5_000]) {
  const { list, texts } = notes(count)
  describe(`find over ${count} notes`, () => {
    const plain = compileMatcher('кот', { caseSensitive: false, word: false, regex: false }).pattern
    const word = compileMatcher('кот', { caseSensitive: false, word: true, regex: false }).pattern
    bench('plain', () => void matchNotes(list, texts, plain, false))
    bench('word mode, skipping code', () => void matchNotes(list, texts, word, true))
  })
}

describe('local search over 10,000 nodes', () => {
  const { list } = notes(10_000)
  bench('text and a tag term', () => void searchResults(list, parseQuery('заметка 99 #wo'), [], null))
})
