// The host's mark behind the keys typed before a close. Keys come to the page one at a time, each
// once the page has handled the one before, while the host's request to write comes at once: a
// page that lags would write before the last keys reach the editor. The host sends the marks,
// numbered, as a key no keyboard has (F24); once mark n is here, every key before it has been
// handled.

/** F24's key code: WebKit names the key "Unidentified" but gives it its code. */
export const INPUT_MARK_KEY_CODE = 135

/** How long a write waits for its mark: a lost mark must not keep the window from closing. */
export const MARK_WAIT_MS = 3000

let seen = 0
let waiters: { mark: number; done: () => void }[] = []

function settle(): void {
  const due = waiters.filter((w) => w.mark <= seen)
  waiters = waiters.filter((w) => w.mark > seen)
  for (const w of due) w.done()
}

/** Takes the marks before anything else sees them; the page never acts on the key. */
export function watchInputMarks(target: Window = window): void {
  const swallow = (e: KeyboardEvent) => {
    if (e.keyCode !== INPUT_MARK_KEY_CODE) return
    e.preventDefault()
    e.stopImmediatePropagation()
    if (e.type === 'keydown') {
      seen++
      settle()
    }
  }
  target.addEventListener('keydown', swallow, true)
  target.addEventListener('keyup', swallow, true)
}

/** Resolves once mark `mark` has come (at once for 0), or after `ms`; a mark that never came
 * counts as seen, so that the next request does not wait for it too. */
export function afterInputMark(mark: number, ms = MARK_WAIT_MS): Promise<void> {
  if (mark <= seen) return Promise.resolve()
  return new Promise((done) => {
    const timer = setTimeout(() => {
      seen = Math.max(seen, mark)
      settle()
    }, ms)
    waiters.push({
      mark,
      done: () => {
        clearTimeout(timer)
        done()
      },
    })
  })
}
