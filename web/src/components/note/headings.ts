// The headings of a note's text, for the table of contents: fenced code is skipped.

export interface Heading {
  level: number
  text: string
  position: number
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/
const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*)$/

// Most headings are plain words: they skip the replacements, a large note has thousands.
const MARKED = /[#[*_`~\t]/

function headingText(raw: string): string {
  if (!MARKED.test(raw)) return raw.trim()
  return raw
    .replace(/(?:[ \t]+#+)?[ \t]*$/, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/[*_`~]/g, '')
    .trim()
}

// The pane and its contents both read the headings of the same settled text: one scan serves both.
let lastScan: { text: string; deepest: number; found: readonly Heading[] } | null = null

export function headingScan(text: string, deepest = 4): readonly Heading[] {
  if (lastScan?.text === text && lastScan.deepest === deepest) return lastScan.found
  const found = scanHeadings(text, deepest)
  lastScan = { text, deepest, found }
  return found
}

/** Whether `text` has at least `least` headings: read only as far as the last of them. */
export function hasHeadings(text: string, least: number, deepest = 4): boolean {
  return scanHeadings(text, deepest, least).length >= least
}

function scanHeadings(text: string, deepest: number, limit = Infinity): Heading[] {
  const found: Heading[] = []
  let fence: string | null = null
  // Lines are cut out only where they could open or close a fence or be a heading: a large note
  // is mostly other lines, and splitting all of it was most of the scan.
  for (let start = 0; start <= text.length && found.length < limit;) {
    let end = text.indexOf('\n', start)
    if (end < 0) end = text.length
    const lineStart = start
    start = end + 1
    if (fence !== null) {
      // Only a fence line without leading blanks closes the open one.
      if (text.startsWith(fence, lineStart)) fence = null
      continue
    }
    let first = lineStart
    while (first < end && first - lineStart < 4 && text.charCodeAt(first) === 0x20) first++
    const mark = text.charCodeAt(first)
    if (mark !== 0x23 && mark !== 0x60 && mark !== 0x7e) continue
    const line = text.slice(lineStart, end)
    const open = FENCE.exec(line)
    if (open) {
      fence = open[1].slice(0, 3)
      continue
    }
    const m = HEADING.exec(line)
    if (!m || m[1].length > deepest) continue
    const title = headingText(m[2])
    if (title !== '') found.push({ level: m[1].length, text: title, position: lineStart })
  }
  return found
}
