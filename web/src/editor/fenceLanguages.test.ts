import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { ensureSyntaxTree } from '@codemirror/language'
import { EditorState } from '@codemirror/state'
import { describe, expect, it } from 'vitest'
import { fenceCandidates, fenceLanguages, pickerEntries } from './fenceLanguages'
import { acceptChange, fenceContext } from './fenceSuggest'

const ids = (list: Array<{ id: string }>) => list.map((l) => l.id)

describe('fence language candidates', () => {
  it.each([
    ['', ids(fenceLanguages.slice(0, 8))],
    ['py', ['python']],
    ['ts', ['typescript']],
    ['c', ['css', 'c', 'cpp', 'csharp', 'javascript', 'typescript', 'ini', 'dockerfile']],
    ['sh', ['bash', 'powershell']],
    ['схема', ['mermaid']],
    ['zzz', []],
  ])('%j', (word, expected) => {
    expect(ids(fenceCandidates(word))).toEqual(expected)
  })

  it('the picker adds the query itself unless an id equals it', () => {
    expect(pickerEntries('zig')).toEqual([{ label: '«zig»', id: 'zig' }])
    expect(ids(pickerEntries('go'))).toEqual(['go'])
    expect(pickerEntries('')).toHaveLength(30)
  })
})

function stateAt(doc: string, cursor = doc.length): EditorState {
  const state = EditorState.create({ doc, selection: { anchor: cursor }, extensions: [markdown({ base: markdownLanguage })] })
  ensureSyntaxTree(state, doc.length, 5000)
  return state
}

describe('the fence suggestion context', () => {
  it('exists at the end of an opening fence only', () => {
    expect(fenceContext(stateAt('```py'))).toEqual({ from: 3, to: 5, word: 'py', closed: false })
    expect(fenceContext(stateAt('```py\nx\n```', 5))).toMatchObject({ word: 'py', closed: true })
    expect(fenceContext(stateAt('```py', 4))).toBeNull()
    expect(fenceContext(stateAt('```py x'))).toBeNull()
    expect(fenceContext(stateAt('```\nx\n```'))).toBeNull()
  })

  it('accepting in an unclosed fence closes it and puts the cursor on the blank line', () => {
    const state = stateAt('```py')
    const change = acceptChange(fenceContext(state)!, 'python')
    const text = state.sliceDoc(0, change.from) + change.insert + state.sliceDoc(change.to)
    expect(text).toBe('```python\n\n```')
    expect(change.cursor).toBe(10)
    const closed = acceptChange({ from: 3, to: 5, word: 'py', closed: true }, 'python')
    expect(closed.insert).toBe('python')
    expect(closed.cursor).toBe(9)
  })
})
