// Which heading the table of contents marks as the current one.

export interface ScrollBox {
  top: number
  height: number
  scrollHeight: number
}

/**
 * At the very bottom of a scrollable editor, the last heading; otherwise the last heading
 * whose line starts within the upper third of the view, or the first one.
 */
export function currentHeading(tops: readonly number[], box: ScrollBox): number {
  if (tops.length === 0) return -1
  const canScroll = box.scrollHeight > box.height
  if (canScroll && box.scrollHeight - box.height - box.top <= 2) return tops.length - 1
  let found = 0
  tops.forEach((top, i) => {
    if (top <= box.height / 3) found = i
  })
  return found
}
