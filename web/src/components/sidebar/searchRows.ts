// The search results are drawn a few rows a frame: a hundred rows with snippets laid out at once
// held the page's thread for about 80 ms at each answer in the real window.
export const FIRST_RESULTS = 20
export const RESULTS_PER_FRAME = 20

/**
 * How many rows stay drawn when the results change: the rows still first in the same order keep
 * their place (a save while searching must not cut the list under the user's scroll), at least
 * the first chunk, never more than there are.
 */
export function resultsKept(before: readonly string[], after: readonly string[], drawn: number): number {
  let same = 0
  while (same < drawn && same < before.length && same < after.length && before[same] === after[same]) same++
  return Math.min(after.length, Math.max(FIRST_RESULTS, same))
}
