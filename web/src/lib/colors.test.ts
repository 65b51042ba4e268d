import { describe, expect, it } from 'vitest'
import { contrastRatio, darkAccent, hexToHsl, hexToHsv, hslToHex, hsvToHex, parseHexColor, textOnAccent } from './colors'

describe('colour arithmetic', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    ['abc', '#aabbcc'],
    ['  #A1B2C3 ', '#a1b2c3'],
    ['#abcd', null],
    ['#12345g', null],
    [12, null],
  ])('parses %j as %j', (value, hex) => {
    expect(parseHexColor(value)).toBe(hex)
  })

  it('goes round through HSV and HSL', () => {
    for (const hex of ['#7c3aed', '#02aeb6', '#666666', '#ffc008', '#000000', '#ffffff'])
      expect([hsvToHex(hexToHsv(hex)), hslToHex(hexToHsl(hex))]).toEqual([hex, hex])
    expect(hexToHsv('#808080')).toEqual({ h: 0, s: 0, v: 128 / 255 })
  })

  it('measures contrast as WCAG 2 does', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5)
    expect(contrastRatio('#ffffff', '#777777')).toBeCloseTo(4.48, 2)
  })

  it.each([
    ['#7c3aed', '#9a70e1', '#ffffff', '#14262e'],
    ['#666666', '#a8a8a8', '#ffffff', '#14262e'],
    ['#f0f0f0', '#f0f0f0', '#14262e', '#14262e'],
  ])('derives from %s the dark variant %s and the texts on both', (light, dark, onLight, onDark) => {
    expect([darkAccent(light), textOnAccent(light), textOnAccent(dark)]).toEqual([dark, onLight, onDark])
  })
})
