// The note's Markdown, parsed again after a change from two lines above it rather than from the
// last blank line. The Markdown parser trusts its previous tree only up to a blank line before a
// change, so a list or a table without blank lines was read again from its start at every key.
// Blocks are decided line by line, each line looking at most one line ahead (a table's header
// waits for its delimiter row): a change decides anew its own line and the one above it, and
// each of those decisions can only end, continue or turn into a heading or a table the blocks open
// on the line above it. Those cross the start of the line two above the change; the parser never
// takes a block of the old tree that crosses where its reuse ends, and everything that ended
// before stands as it was.
// Inside a list the parser took the old items back one by one, and built the list's node again
// from all of them: a key in a long list cost time and memory for every item. It refuses the old
// tree's groups of items because an item can go on past blank lines; `takeNodes` takes a group of
// items whole on the terms the parser sets for one item (it stands once what follows is taken too).
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { Language, LanguageSupport } from '@codemirror/language'
import { NodeSet, NodeType, Parser, Tree, TreeFragment, type Input, type PartialParse, type TreeCursor } from '@lezer/common'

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

/** What `takeNodes` reads of the Markdown parser's block context. */
interface BlockContext {
  absoluteLineStart: number
  lineStart: number
  to: number
  ranges: readonly { from: number; to: number }[]
  rangeI: number
  parser: { nodeSet: NodeSet }
  block: { from: number; children: unknown[]; positions: number[]; hashProp: [unknown, unknown][] }
  reusePlaceholders: Map<Tree, Tree>
  addNode(tree: Tree, from: number): void
}

/** What `takeNodes` reads of the parser's cursor over the old tree's fragments. */
interface FragmentCursor {
  cursor: TreeCursor
  fragment: TreeFragment
  fragmentEnd: number
  takeNodes(cx: BlockContext): number
}

function toRelative(abs: number, ranges: readonly { from: number; to: number }[]): number {
  let pos = abs
  for (let i = 1; i < ranges.length; i++) if (ranges[i - 1].to < abs) pos -= ranges[i].from - ranges[i - 1].to
  return pos
}

/** The innermost last block of an anonymous group, or null when it ends in a buffer. */
function lastBlock(tree: Tree): NodeType | null {
  while (tree.type.isAnonymous) {
    const last = tree.children[tree.children.length - 1]
    if (!(last instanceof Tree)) return null
    tree = last
  }
  return tree.type
}

// Blocks that can go on past blank lines: they stand only when what follows them is taken too.
const NOT_LAST = new Set(['CodeBlock', 'ListItem', 'OrderedList', 'BulletList'])

/**
 * The parser's own reuse of old blocks at the context's current line, with one difference: an
 * anonymous group of the old tree ending in a list item is taken whole, as an item would be,
 * whatever its size. Returns the length taken.
 */
function takeNodes(this: FragmentCursor, cx: BlockContext): number {
  const cur = this.cursor
  const off = this.fragment.offset
  const fragEnd = this.fragmentEnd - (this.fragment.openEnd ? 1 : 0)
  const start = cx.absoluteLineStart
  let end = start
  let blockI = cx.block.children.length
  // Other groups bigger than a quarter of the block so far go in piece by piece, or the tree
  // would grow lopsided.
  const maxAnonSize = (cx.lineStart - cx.block.from) >> 2
  let prevEnd = end
  let prevI = blockI
  scan: for (;;) {
    const group = cur.type.isAnonymous ? cur.tree : null
    const last = group ? lastBlock(group) : null
    const itemGroup = last?.name === 'ListItem'
    const stoppable = !!last && last.is('Block') && !NOT_LAST.has(last.name)
    if (cur.to - off > Math.min(fragEnd, cx.to) || (group && !itemGroup && (cur.to - cur.from > maxAnonSize || !stoppable))) {
      if (cur.type.isAnonymous && cur.firstChild()) continue
      break
    }
    const pos = toRelative(cur.from - off, cx.ranges)
    if (cur.to - off <= cx.ranges[cx.rangeI].to) cx.addNode(cur.tree!, pos)
    else {
      const dummy = new Tree(
        cx.parser.nodeSet.types.find((t) => t.name === 'Paragraph')!,
        [],
        [],
        0,
        cx.block.hashProp as never,
      )
      cx.reusePlaceholders.set(dummy, cur.tree!)
      cx.addNode(dummy, pos)
    }
    if (cur.type.isAnonymous || cur.type.is('Block')) {
      if ((cur.type.isAnonymous && !itemGroup) || (!cur.type.isAnonymous && !NOT_LAST.has(cur.type.name))) {
        end = prevEnd = cur.to - off
        blockI = prevI = cx.block.children.length
      } else {
        end = prevEnd
        blockI = prevI
        if (itemGroup || cur.type.name === 'ListItem') {
          prevEnd = cur.to - off
          prevI = cx.block.children.length
        }
      }
    }
    for (;;) {
      if (cur.nextSibling()) continue scan
      if (!cur.parent() || !cur.type.isAnonymous) break scan
    }
  }
  while (cx.block.children.length > blockI) {
    cx.block.children.pop()
    cx.block.positions.pop()
  }
  return end - start
}

/** The Markdown block parse inside `parse` (the parse of embedded code wraps it). */
function blockParse(parse: PartialParse): { fragments?: FragmentCursor | null } {
  let inner = parse as PartialParse & { baseParse?: PartialParse | null }
  while (inner.baseParse) inner = inner.baseParse as typeof inner
  return inner as { fragments?: FragmentCursor | null }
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
    const parse = this.inner.createParse(input, closed, ranges)
    const cursor = blockParse(parse).fragments
    if (cursor && typeof cursor.takeNodes === 'function') cursor.takeNodes = takeNodes
    return parse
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
