import { describe, expect, it } from 'vitest'
import { hasHeadings, headingScan } from './headings'
import { currentHeading } from './toc'
import { contextPieces } from './backlinkText'
import { editorPad, nearestWidth, stampMs } from './paneSettings'

describe('the heading scan', () => {
  it('finds headings outside fences, cleaned of marks and links', () => {
    const text = ['# One **bold** #', '```', '# not', '   ```', '# still not', '```', '## [Link](x) `c`', '##### deep', '#nospace', '   ### Three', '#  '].join(
      '\n',
    )
    expect(headingScan(text)).toEqual([
      { level: 1, text: 'One bold', position: 0 },
      { level: 2, text: 'Link c', position: text.indexOf('## [') },
      { level: 3, text: 'Three', position: text.indexOf('   ###') },
    ])
  })

  it('a tilde fence closes only with tildes', () => {
    expect(headingScan('~~~\n```\n# in\n~~~\n# out').map((h) => h.text)).toEqual(['out'])
  })

  it.each([
    ['    # indented is code\n# real', ['real']],
    ['```\n# inside\n```', []],
    ['para\n```\n# never closed', []],
    ['# last line', ['last line']],
    ['\n\n# after blank lines\n', ['after blank lines']],
  ])('in %j finds %j', (text, titles) => {
    expect(headingScan(text).map((h) => h.text)).toEqual(titles)
  })

  it('two level-2 headings and one level-5 heading are fewer than three', () => {
    expect(headingScan('## a\n## b\n##### c')).toHaveLength(2)
  })

  // The pane knows from the first headings alone whether the contents show: the same answer as
  // the whole scan's.
  it.each([
    ['## a\n## b\n##### c', false],
    ['# a\n```\n# b\n```\n# c', false],
    ['# a\n```\n# b\n```\n# c\n# d', true],
    ['# a\n# b\n# c\n```\n# never closed', true],
    ['# a\n# b\n#c\n#  ', false],
  ])('%j has three headings: %s', (text, three) => {
    expect(hasHeadings(text, 3)).toBe(three)
    expect(headingScan(text).length >= 3).toBe(three)
  })
})

describe('the current heading of the contents', () => {
  const box = { top: 0, height: 300, scrollHeight: 1000 }
  it.each([
    [[0, 50, 400], box, 1],
    [[200, 500], box, 0],
    [[-300, -10, 99, 101], box, 2],
    [[0, 50, 400], { top: 699, height: 300, scrollHeight: 1000 }, 2],
    [[0, 50, 400], { top: 0, height: 300, scrollHeight: 300 }, 1],
  ])('tops %j in %j → %i', (tops, scroll, current) => {
    expect(currentHeading(tops.length, (i) => tops[i], scroll)).toBe(current)
  })

  it('asks for the tops of a few of many headings', () => {
    const asked: number[] = []
    const top = (i: number) => (asked.push(i), i * 30 - 60_000)
    expect(currentHeading(10_000, top, box)).toBe(2003)
    expect(asked.length).toBeLessThan(20)
  })
})

describe('pane values', () => {
  it('backlink contexts are text with one marked piece', () => {
    expect(contextPieces('see  \u0001[[x]]\u0002 now\n', 'План')).toEqual([
      { text: 'see ', mark: false },
      { text: '#План', mark: true },
      { text: ' now ', mark: false },
    ])
    expect(contextPieces('\u0001a\u0002', '')[0].text).toBe('#эта заметка')
    expect(contextPieces('<img src=x onerror=alert(1)>', 'x')).toEqual([{ text: '<img src=x onerror=alert(1)>', mark: false }])
  })

  it.each([
    ['full', 2000, 28],
    ['narrow', 1000, 182],
    ['normal', 1000, 100],
    ['wide', 1000, 28],
    ['wide', 1400, 159],
  ] as const)('the side spacing for %s at %i px is %i', (width, editor, pad) => {
    expect(editorPad(width, editor)).toBe(pad)
  })

  it('reads small stamps as seconds and picks the nearest width', () => {
    expect(stampMs(1_700_000_000)).toBe(1_700_000_000_000)
    expect(stampMs(1_700_000_000_000)).toBe(1_700_000_000_000)
    expect([61, 80, 101, 54, 200].map(nearestWidth)).toEqual(['normal', 'normal', 'wide', 'narrow', 'full'])
  })
})

describe('the headings of one settled text', () => {
  it('are scanned once for the pane and its contents', () => {
    const text = '# a\n## b\n### c'
    expect(headingScan(text)).toBe(headingScan(text))
    expect(headingScan(text, 2)).toHaveLength(2)
  })
})
