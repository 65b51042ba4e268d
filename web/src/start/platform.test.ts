import { describe, expect, it } from 'vitest'
import { markPlatform } from './platform'

describe('markPlatform', () => {
  it.each([
    ['MacIntel', true],
    ['macintosh', true],
    ['Linux x86_64', false],
    ['', false],
  ])('%j', (platform, mac) => {
    const root = document.createElement('html')
    markPlatform(root, platform)
    expect(root.classList.contains('mac')).toBe(mac)
  })
})
