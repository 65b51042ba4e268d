import { escapePipes } from '../lib/table'

/** A cell's text as its reader sees and edits it: an escaped pipe is a pipe. */
export const cellText = (markdown: string): string => markdown.replace(/\\\|/g, '|')

/** The Markdown a cell's edited text stands for. */
export const cellMarkdown = (text: string): string => escapePipes(text)

const LIGHT = /\*\*(.+?)\*\*|~~(.+?)~~|`([^`]+?)`|\*([^*]+?)\*/g

/**
 * Shows a cell's Markdown lightly: bold, struck, code and italic spans, all
 * else as written. Built from text nodes, so nothing in a cell is markup.
 */
export function lightCell(cell: HTMLElement, markdown: string): void {
  const raw = cellText(markdown)
  const doc = cell.ownerDocument
  const parts: Node[] = []
  let last = 0
  LIGHT.lastIndex = 0
  for (let m = LIGHT.exec(raw); m !== null; m = LIGHT.exec(raw)) {
    if (m.index > last) parts.push(doc.createTextNode(raw.slice(last, m.index)))
    const [tag, text] = m[1] !== undefined ? ['strong', m[1]] : m[2] !== undefined ? ['s', m[2]] : m[3] !== undefined ? ['code', m[3]] : ['em', m[4]]
    const el = doc.createElement(tag)
    el.textContent = text
    parts.push(el)
    last = LIGHT.lastIndex
  }
  if (last < raw.length) parts.push(doc.createTextNode(raw.slice(last)))
  cell.replaceChildren(...parts)
}
