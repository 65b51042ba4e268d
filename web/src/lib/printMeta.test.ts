import { describe, expect, it } from 'vitest'
import { printMetaLine } from './printMeta'

describe('printMetaLine', () => {
  it.each([
    ['a,b', 1_765_000_000, '#a #b · Изменено 6 декабря 2025 г.'],
    [' a , ,b ', 1_765_000_000_000, '#a #b · Изменено 6 декабря 2025 г.'],
    ['', 1_765_000_000, 'Изменено 6 декабря 2025 г.'],
    ['x', 0, '#x'],
    [null, null, ''],
  ])('%j at %j', (tags, stamp, line) => {
    expect(printMetaLine(tags, stamp)).toBe(line)
  })
})
