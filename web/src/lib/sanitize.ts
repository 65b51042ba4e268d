import createDOMPurify, { type DOMPurify } from 'dompurify'
import type { Steps } from './slices'

/**
 * The one door for rendered HTML. Four profiles:
 * - display: DOMPurify's defaults, for HTML the page made itself (KaTeX);
 * - note: for a note's own HTML put into this page: no `<style>`, and no
 *   `style` attribute that can load anything;
 * - server: the defaults without forms or embedded documents, for the HTML
 *   other readers see in the server's web client;
 * - diagram: SVG with its HTML labels, for drawn diagrams.
 */

let display: DOMPurify | undefined
let note: DOMPurify | undefined
let server: DOMPurify | undefined
let diagram: DOMPurify | undefined

/** HTML rendered from a note, to be shown in this page. */
export function sanitizeDisplay(html: string): string {
  display ??= createDOMPurify(window)
  return display.sanitize(html)
}

// What lets CSS fetch: url(), image-set(), @import, and escapes that could spell either.
const LOADING_CSS = /url\s*\(|image(-set)?\s*\(|@import|\\|&#|src\s*\(/i

function notePurifier(): DOMPurify {
  const purify = createDOMPurify(window)
  purify.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'style' && LOADING_CSS.test(data.attrValue)) data.keepAttr = false
  })
  return purify
}

/**
 * A note's HTML shown in this page. A note may carry a stylesheet; kept, it would restyle the
 * whole page and, through attribute selectors and remote pictures, read other notes out.
 */
export function sanitizeNote(html: string): string {
  note ??= notePurifier()
  return note.sanitize(html, { FORBID_TAGS: ['style', 'link', 'form'] })
}

/** HTML rendered from a note, to be stored on the server for other readers. */
export function sanitizeServer(html: string): string {
  server ??= createDOMPurify(window)
  // A plain reader must not run what a note embeds: SVG goes as a picture, never a document.
  return server.sanitize(html, { FORBID_TAGS: ['form', 'object', 'embed'] })
}

// A note is saved again and again while it is written, and most of its HTML is what the last
// save sanitised. Runs of its blocks are sanitised on their own and kept for the next save. The
// line numbers in the blocks move with every new line above them and never decide what the
// sanitiser keeps (any `data-*` value is kept as it is), so a run is looked up with each one
// replaced by its place in the run, and gets the numbers back by place.
const LINE_NUMBER = / data-source-line="(\d+)"/g
const RUN_TARGET = 4_000
const RUN_LONGEST = 16_000
let lastRuns = new Map<string, string>()

/** A cheap stable hash, so that run boundaries depend only on the blocks' own text. */
function hash(text: string): number {
  let h = 2166136261
  for (let i = 0; i < text.length; i += 5) h = Math.imul(h ^ text.charCodeAt(i), 16777619)
  return (h ^ text.length) >>> 0
}

function sanitizeRun(run: string, next: Map<string, string>): string {
  const numbers: string[] = []
  const key = run.replace(LINE_NUMBER, (_m, n: string) => ` data-source-line="${numbers.push(n) - 1}"`)
  const clean = next.get(key) ?? lastRuns.get(key) ?? sanitizeServer(key)
  next.set(key, clean)
  return clean.replace(LINE_NUMBER, (m, place: string) => (numbers[+place] === undefined ? m : ` data-source-line="${numbers[+place]}"`))
}

/**
 * A rendered top-level list, cut where its items end: a list of thousands of items is one block,
 * and its items are what a save mostly finds unchanged.
 */
export interface ListBlock {
  open: string
  items: string[]
  close: string
}

export type ServerBlock = string | ListBlock

/** Sanitises whole runs of `blocks`, a turn after each. */
function* runSteps(blocks: readonly string[], next: Map<string, string>, out: string[]): Generator<void, void, void> {
  let run = ''
  for (const block of blocks) {
    run += block
    // Blocks alike (a table repeated) may never end a run by their hash: a run stays one slice.
    if (run.length >= RUN_LONGEST || (run.length >= RUN_TARGET && hash(block.replace(LINE_NUMBER, '')) % 4 === 0)) {
      out.push(sanitizeRun(run, next))
      run = ''
      yield
    }
  }
  if (run) out.push(sanitizeRun(run, next))
}

/**
 * Whole list items parse alike inside their list and alone, so the items go in runs of their own
 * when the sanitiser keeps the list's own tags as they are.
 */
function* listSteps(list: ListBlock, next: Map<string, string>, out: string[]): Generator<void, void, void> {
  const frame = list.open + list.close
  if (sanitizeRun(frame, next) !== frame) {
    out.push(sanitizeRun(list.open + list.items.join('') + list.close, next))
    return
  }
  out.push(list.open)
  yield* runSteps(list.items, next, out)
  out.push(list.close)
}

/**
 * The same as `sanitizeServer` of the blocks' HTML joined, for blocks that each close every
 * element they open and hold no raw HTML (whole rendered blocks of a note), but cheap for blocks
 * the last call saw. Steps, so that it can run in slices.
 */
export function* sanitizeServerSteps(blocks: readonly ServerBlock[]): Steps<string> {
  const next = new Map<string, string>()
  const out: string[] = []
  let plain: string[] = []
  for (const block of blocks) {
    if (typeof block === 'string') {
      plain.push(block)
      continue
    }
    yield* runSteps(plain, next, out)
    plain = []
    yield* listSteps(block, next, out)
  }
  yield* runSteps(plain, next, out)
  lastRuns = next
  return out.join('')
}

/** A drawn diagram (SVG whose labels are HTML inside `foreignObject`). */
export function sanitizeDiagram(svg: string): string {
  diagram ??= createDOMPurify(window)
  return diagram.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ['foreignObject'],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
  })
}
