import { describe, expect, it } from 'vitest'
import { FIRST_RESULTS, resultsKept } from './searchRows'

const ids = (n: number, tag = 'n') => Array.from({ length: n }, (_, i) => `${tag}${i}`)

describe('resultsKept', () => {
  it.each([
    ['the same rows again keep all that were drawn', ids(100), ids(100), 100, 100],
    ['the same rows, fewer drawn so far', ids(100), ids(100), 40, 40],
    ['new rows start from the first chunk', ids(100), ids(100, 'm'), 100, FIRST_RESULTS],
    ['rows changed after the tenth keep the first chunk', ids(100), [...ids(10), ...ids(90, 'm')], 100, FIRST_RESULTS],
    ['a common head longer than the first chunk is kept', ids(100), [...ids(60), ...ids(40, 'm')], 100, 60],
    ['never more than there are', ids(100), ids(5), 100, 5],
    ['no rows', ids(3), [], 3, 0],
  ])('%s', (_case, before, after, drawn, kept) => {
    expect(resultsKept(before, after, drawn)).toBe(kept)
  })
})
