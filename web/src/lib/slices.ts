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

/** Work that yields between its pieces, so that it can run at once or in slices alike. */
export type Steps<T> = Generator<void, T, void>

export function runAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next()
    if (step.done) return step.value
  }
}

/** Runs `steps`, waiting on `pause` once a slice has run its time (and only then: awaiting at
 * every step would cost the steps' work as much again in turns of the microtask queue). */
export async function runInSlices<T>(steps: Steps<T>, pause: () => Promise<void>): Promise<T> {
  let since = performance.now()
  for (;;) {
    const step = steps.next()
    if (step.done) return step.value
    if (performance.now() - since <= SLICE_MS) continue
    await pause()
    since = performance.now()
  }
}
