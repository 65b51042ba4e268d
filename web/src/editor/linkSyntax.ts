// Where a Markdown link or picture points. Its text in brackets may hold a bare web address of
// its own, which the syntax tree also marks as a URL and which comes first: the address is the
// URL after the closing "]".
import type { SyntaxNode } from '@lezer/common'

export function linkTarget(node: SyntaxNode): SyntaxNode | null {
  if (node.name === 'Autolink') return node.getChild('URL')
  const marks = node.getChildren('LinkMark')
  if (marks.length < 2) return null
  return node.getChildren('URL').find((url) => url.from >= marks[1].to) ?? null
}
