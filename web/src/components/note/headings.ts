// The headings of a note's text, for the table of contents: fenced code is skipped.

export interface Heading {
  level: number
  text: string
  position: number
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/
const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*)$/

function headingText(raw: string): string {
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

function scanHeadings(text: string, deepest: number): Heading[] {
  const found: Heading[] = []
  let fence: string | null = null
  let offset = 0
  for (const line of text.split('\n')) {
    const start = offset
    offset += line.length + 1
    if (fence !== null) {
      // Only a fence line without leading blanks closes the open one.
      if (line.startsWith(fence)) fence = null
      continue
    }
    const open = FENCE.exec(line)
    if (open) {
      fence = open[1].slice(0, 3)
      continue
    }
    const m = HEADING.exec(line)
    if (!m || m[1].length > deepest) continue
    const title = headingText(m[2])
    if (title !== '') found.push({ level: m[1].length, text: title, position: start })
  }
  return found
}
