// Which heading the table of contents marks as the current one.

export interface ScrollBox {
  top: number
  height: number
  scrollHeight: number
}

/**
 * At the very bottom of a scrollable editor, the last heading; otherwise the last heading
 * whose line starts within the upper third of the view, or the first one. `topOf` gives the
 * top of the `i`-th of `count` headings, in the order of the text (so never decreasing); a
 * long note has thousands, so only a few are asked for.
 */
export function currentHeading(count: number, topOf: (i: number) => number, box: ScrollBox): number {
  if (count === 0) return -1
  const canScroll = box.scrollHeight > box.height
  if (canScroll && box.scrollHeight - box.height - box.top <= 2) return count - 1
  let found = 0
  let high = count - 1
  while (found < high) {
    const middle = Math.ceil((found + high) / 2)
    if (topOf(middle) <= box.height / 3) found = middle
    else high = middle - 1
  }
  return found
}
