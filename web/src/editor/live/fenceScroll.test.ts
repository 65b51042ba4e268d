import { describe, expect, it } from 'vitest'
import { bodyGroup, wheelAmount } from './fenceScroll'

/** Lines as the live preview classes them: two blocks, the second being edited, with prose between. */
function lines(): HTMLElement[] {
  const classes = [
    'cm-fence cm-fence-top cm-fence-first',
    'cm-fence cm-fence-s cm-fence-n cm-fence-b1',
    'cm-fence cm-fence-s cm-fence-n',
    'cm-fence cm-fence-s cm-fence-n cm-fence-bn cm-fence-last',
    'cm-fence cm-fence-edge',
    'cm-fence cm-fence-s cm-fence-first',
    'cm-fence cm-fence-s',
    'cm-fence cm-fence-s cm-fence-last',
    'cm-fence cm-fence-s cm-fence-first cm-fence-last',
    '',
  ]
  const content = document.createElement('div')
  return classes.map((c, i) => {
    const line = content.appendChild(document.createElement('div'))
    line.className = `cm-line ${c}`
    line.dataset.n = String(i)
    return line
  })
}

describe('bodyGroup', () => {
  it.each([
    [1, [1, 2, 3]],
    [3, [1, 2, 3]],
    [6, [5, 6, 7]],
    // An edited block directly below another: its first line starts a group of its own.
    [5, [5, 6, 7]],
    [8, [8]],
  ])('line %i scrolls with lines %j', (n, expected) => {
    const all = lines()
    expect(bodyGroup(all[n]).map((l) => Number(l.dataset.n))).toEqual(expected)
  })
})

describe('wheelAmount', () => {
  it.each([
    [{ deltaX: 30, deltaY: 2, shiftKey: false }, 30],
    [{ deltaX: 0, deltaY: 40, shiftKey: false }, 0],
    [{ deltaX: 10, deltaY: 10, shiftKey: false }, 0],
    [{ deltaX: 0, deltaY: 40, shiftKey: true }, 40],
    [{ deltaX: -12, deltaY: 40, shiftKey: true }, -12],
    [{ deltaX: 0, deltaY: 0, shiftKey: true }, 0],
  ])('%j turns the block by %i', (e, expected) => {
    expect(wheelAmount({ deltaMode: 0, ...e })).toBe(expected)
  })

  it('counts a turn given in lines in pixels', () => {
    expect(wheelAmount({ deltaMode: 1, deltaX: 3, deltaY: 0, shiftKey: false })).toBe(48)
  })
})
