import { describe, expect, it } from 'vitest'
import { qrModules, qrPath } from './qr'

describe('qrPath', () => {
  it('draws each run of dark modules as one rectangle', () => {
    const modules = [
      [true, true, false, true],
      [false, false, false, false],
      [false, true, true, true],
    ]
    expect(qrPath(modules)).toBe('M0 0h2v1h-2zM3 0h1v1h-1zM1 2h3v1h-3z')
  })

  it('takes the smallest version at level M', () => {
    // at M version 1 holds 14 bytes, version 2 26, version 4 62 and version 5 84
    expect(qrModules('a'.repeat(14)).length).toBe(21)
    expect(qrModules('a'.repeat(15)).length).toBe(25)
    expect(qrModules('a'.repeat(62)).length).toBe(33)
    expect(qrModules('a'.repeat(63)).length).toBe(37)
  })
})
