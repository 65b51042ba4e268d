import { describe, expect, it } from 'vitest'
import { jsonCopy } from './copy'

const roundTrip = (value: unknown) => (value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown))

describe('jsonCopy', () => {
  class Point {
    constructor(
      readonly x: number,
      readonly y?: number,
    ) {}
  }
  it.each([
    ['a text', 'Мегабайт "в кавычках" \\ и \n строки'],
    ['numbers JSON cannot write', [1.5, -0, NaN, Infinity, -Infinity]],
    ['holes and dropped items in a list', [undefined, () => 1, Symbol('s'), null, new Array<unknown>(1), Object.assign(new Array<unknown>(2), { 1: 2 })]],
    ['dropped fields', { a: undefined, b: () => 1, c: Symbol('s'), d: null, e: false }],
    ['nesting', { rows: [{ id: 'n1', metadata: { tags: ['a'], size: 3 } }], more: { deep: [[1], { x: [] }] } }],
    ['a date and a toJSON', { at: new Date(Date.UTC(2026, 11, 18)), own: { toJSON: () => 'own' } }],
    ['a class, a map and boxed values', { p: new Point(1), m: new Map([[1, 2]]), s: new String('x'), n: new Number(2) }],
    ['no prototype', Object.assign(Object.create(null) as object, { a: 1 })],
    ['undefined', undefined],
  ])('copies %s as a JSON round trip does', (_what, value) => {
    const copy = jsonCopy(value)
    expect(copy).toStrictEqual(roundTrip(value))
    // The order of fields, and a negative zero, which JSON writes as 0.
    const written = (v: unknown) => JSON.stringify(v, (_key, item: unknown) => (Object.is(item, -0) ? '-0' : item))
    expect(written(copy)).toBe(written(roundTrip(value)))
  })

  it('shares nothing the caller could change', () => {
    const answer = { rows: [{ id: 'n1', tags: ['a'] }] }
    const copy = jsonCopy(answer) as typeof answer
    copy.rows[0].tags.push('b')
    copy.rows.push({ id: 'n2', tags: [] })
    expect(answer).toEqual({ rows: [{ id: 'n1', tags: ['a'] }] })
  })
})
