import { describe, expect, it } from 'vitest'
import { accentCodeColors, CODE_THEMES, codeThemeCss, deriveAccentCodeTheme, oklabHue, oklchToHex } from './codeThemes'
import { contrastRatio } from './colors'
import { codeThemeIds } from './look'

describe('code themes', () => {
  it('lists the ids the look record accepts', () => {
    expect(CODE_THEMES.map((t) => t.id)).toEqual([...codeThemeIds])
  })

  it('derives the twelve accent colours of the built-in teal', () => {
    expect(oklabHue('#02aeb6')).toBeCloseTo(200.6, 1)
    const hue = oklabHue('#02aeb6')
    expect(accentCodeColors(hue, false)).toEqual({
      keyword: '#006f7a',
      attr: '#2358a8',
      title: '#7b3c8c',
      string: '#9a303b',
      number: '#844d00',
      builtin: '#2a6c0c',
    })
    expect(accentCodeColors(hue, true)).toEqual({
      keyword: '#43d5dd',
      attr: '#8ebfff',
      title: '#dfa5ef',
      string: '#ff9da0',
      number: '#e7b45e',
      builtin: '#96d084',
    })
  })

  it('steps lightness until the colour reads on its background, at most sixty times', () => {
    for (const hue of [0, 90, 200, 300]) {
      for (const colour of Object.values(accentCodeColors(hue, false))) expect(contrastRatio(colour!, '#f4f7f8')).toBeGreaterThanOrEqual(5.2)
    }
    // Channels out of the sRGB range are clamped before encoding.
    expect(oklchToHex(1.2, 0, 0)).toBe('#ffffff')
  })

  it('keeps the comment, add and del colours of the accent theme when the accent changes', () => {
    deriveAccentCodeTheme('#de2045')
    const accent = CODE_THEMES.find((t) => t.id === 'accent')!
    expect([accent.light.comment, accent.light.add, accent.dark.del]).toEqual(['#6b7a82', '#1d7a4d', '#ff8a7a'])
    expect(accent.light.keyword).not.toBe('#006f7a')
    deriveAccentCodeTheme('#02aeb6')
    expect(accent.light.keyword).toBe('#006f7a')
  })

  it('writes three rules per theme, then the dark-block rules, one per line', () => {
    const lines = codeThemeCss().split('\n')
    expect(lines).toHaveLength(7 * 3 + 8 * 2)
    expect(lines[0]).toBe(
      ':root[data-code="github"] { --tok-keyword: #cf222e; --tok-string: #0a3069; --tok-number: #0550ae; --tok-title: #8250df; ' +
        '--tok-attr: #953800; --tok-builtin: #116329; --tok-comment: #6e7781; --tok-add: #116329; --tok-del: #82071e; }',
    )
    expect(lines[1]).toMatch(
      /^@media \(prefers-color-scheme: dark\) \{ :root\[data-code="github"\]:not\(\[data-theme="light"\]\) \{ --tok-keyword: #ff7b72;.* --code-bg: #0d1117; --code-bar: #161b22; --code-edge: #30363d; \} \}$/,
    )
    expect(lines[2]).toMatch(/^:root\[data-code="github"\]\[data-theme="dark"\] \{ --tok-keyword: #ff7b72;/)
    const velmar = lines.slice(21, 23)
    expect(velmar[0]).toContain(
      '@media (prefers-color-scheme: light) { :root:not([data-code])[data-dark-blocks]:not([data-theme]) .code-block-wrapper:not(.print-root *), ',
    )
    // The velmar theme has no comment colour of its own.
    expect(velmar[1]).not.toContain('--tok-comment')
    const github = lines[24]
    expect(github).toContain(':root[data-code="github"][data-dark-blocks][data-theme="light"] .cm-fence {')
    expect(github).toContain('--code-bg: #0d1117; --code-bar: #161b22; --code-edge: #30363d; --ink: #c9d1d9; ')
    expect(github).toContain('--ink-2: color-mix(in srgb, #c9d1d9 72%, #0d1117); --ink-3: color-mix(in srgb, #c9d1d9 50%, #0d1117); ')
    expect(github).toContain('--hover: rgb(255 255 255 / 8%); --hl: var(--accent-d, #62cdd2); --raised: #161b22; color: #c9d1d9; }')
  })
})
