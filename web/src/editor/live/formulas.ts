// Where formulas stand in a note's text. The inline scanner is stricter than the renderer's, so
// that prices ("$5 and $6") never turn into formulas while the user types.

export interface FoundFormula {
  from: number
  to: number
  tex: string
  display: boolean
}

const blank = (c: string | undefined) => c === undefined || /\s/.test(c)
const digit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9'

/** The formulas of one line, as offsets within it. */
export function scanFormulas(line: string): FoundFormula[] {
  const found: FoundFormula[] = []
  let i = 0
  while (i < line.length) {
    const c = line[i]
    if (c === '\\') {
      i += 2
      continue
    }
    if (c !== '$') {
      i++
      continue
    }
    if (line[i + 1] === '$') {
      let j = line.indexOf('$$', i + 2)
      while (j >= 0 && line[j - 1] === '\\') j = line.indexOf('$$', j + 1)
      if (j >= 0 && line.slice(i + 2, j).trim() !== '') {
        found.push({ from: i, to: j + 2, tex: line.slice(i + 2, j), display: true })
        i = j + 2
      } else i += 2
      continue
    }
    if (blank(line[i + 1])) {
      i++
      continue
    }
    let j = i + 1
    while (j < line.length && line[j] !== '$') j += line[j] === '\\' ? 2 : 1
    if (j < line.length && j !== i + 1 && !blank(line[j - 1]) && !digit(line[j + 1])) {
      found.push({ from: i, to: j + 1, tex: line.slice(i + 1, j), display: false })
      i = j + 1
    } else i++
  }
  return found
}

export interface DisplayBlock {
  /** Line numbers (from 1) of the opening and the closing "$$". */
  open: number
  close: number
  tex: string
}

/** Whether a line opens or closes a display formula block. */
export const isDisplayMark = (line: string) => line.trim() === '$$'

/**
 * Display formulas on lines of their own: a "$$" line, never the last one, up to the next
 * "$$" line. `skip` (a line number) tells whether a block opening there must be left alone.
 */
export function displayBlocks(lines: readonly string[], skip: (open: number, close: number) => boolean = () => false): DisplayBlock[] {
  const marks: number[] = []
  lines.forEach((line, i) => isDisplayMark(line) && marks.push(i + 1))
  return displayBlocksAt(marks, (open, close) => lines.slice(open, close - 1).join('\n'), skip)
}

/** The same blocks from the numbers of the "$$" lines, in order, and the text between two lines. */
export function displayBlocksAt(
  marks: readonly number[],
  between: (open: number, close: number) => string,
  skip: (open: number, close: number) => boolean = () => false,
): DisplayBlock[] {
  const blocks: DisplayBlock[] = []
  for (let m = 0; m + 1 < marks.length; m += 2) {
    const open = marks[m]
    const close = marks[m + 1]
    if (close === open + 1 || skip(open, close)) continue
    const tex = between(open, close)
    if (tex.trim() !== '') blocks.push({ open, close, tex })
  }
  return blocks
}
