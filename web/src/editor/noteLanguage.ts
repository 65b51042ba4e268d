// The note's Markdown, parsed again after a change from two lines above it rather than from the
// last blank line. The Markdown parser trusts its previous tree only up to a blank line before a
// change, so a list or a table without blank lines was read again from its start at every key.
// Blocks are decided line by line, each line looking at most one line ahead (a table's header
// waits for its delimiter row): a change decides anew its own line and the one above it, and
// each of those decisions can only end, continue or turn into a heading or a table the blocks open
// on the line above it. Those cross the start of the line two above the change; the parser never
// takes a block of the old tree that crosses where its reuse ends, and everything that ended
// before stands as it was.
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { Language, LanguageSupport } from '@codemirror/language'
import { Parser, TreeFragment, type Input, type PartialParse } from '@lezer/common'

/** The start of the line holding `pos`. */
function lineStart(input: Input, pos: number): number {
  for (let end = pos; end > 0;) {
    const from = Math.max(0, end - 512)
    const at = input.read(from, end).lastIndexOf('\n')
    if (at >= 0) return from + at + 1
    end = from
  }
  return 0
}

/** `fragment` ending at the start of the line two above its open end, or null when nothing before that remains. */
export function closedFragment(fragment: TreeFragment, input: Input): TreeFragment | null {
  if (!fragment.openEnd) return fragment
  let cut = lineStart(input, fragment.to)
  for (let up = 0; up < 2 && cut > 0; up++) cut = lineStart(input, cut - 1)
  return cut > fragment.from ? new TreeFragment(fragment.from, cut, fragment.tree, fragment.offset, fragment.openStart, false) : null
}

/** Runs `inner` with the fragments of the previous tree closed as `closedFragment` says. */
export class CloserReuse extends Parser {
  constructor(private readonly inner: Parser) {
    super()
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const closed: TreeFragment[] = []
    for (const f of fragments) {
      const kept = closedFragment(f, input)
      if (kept) closed.push(kept)
    }
    return this.inner.createParse(input, closed, ranges)
  }
}

let made: LanguageSupport | null = null

/** The note's Markdown language with the support `markdown` brings; one for every editor. */
export function noteMarkdown(): LanguageSupport {
  if (made) return made
  const base = markdown({ base: markdownLanguage })
  made = new LanguageSupport(new Language(base.language.data, new CloserReuse(base.language.parser), [], 'markdown'), base.support)
  return made
}
