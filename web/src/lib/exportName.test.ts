import { describe, expect, it } from 'vitest'
import { exportFileName } from './exportName'

describe('exportFileName', () => {
  it.each([
    ['a/b: c?', 'md', 'a b c.md'],
    ['...', 'md', 'Заметка.md'],
    ['', 'pdf', 'Заметка.pdf'],
    ['..hidden', 'md', 'hidden.md'],
    ['tab\there\u0000"q"<>|*\\', 'md', 'tab here q.md'],
    ['x'.repeat(100), 'md', 'x'.repeat(80) + '.md'],
    ['a'.repeat(79) + ' b', 'pdf', 'a'.repeat(79) + '.pdf'],
    ['😀'.repeat(90), 'md', '😀'.repeat(80) + '.md'],
  ])('%j', (name, ext, expected) => {
    expect(exportFileName(name, ext)).toBe(expected)
  })
})
