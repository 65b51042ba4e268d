// Long work on the page (a save's render of a long note) runs in slices, giving input and
// painting their turn in between.

const SLICE_MS = 12

/** A step to await after each piece of work: it waits on `pause` once a slice has run its time. */
export function slicer(pause: () => Promise<void>): () => Promise<void> {
  let since = performance.now()
  return async () => {
    if (performance.now() - since <= SLICE_MS) return
    await pause()
    since = performance.now()
  }
}
