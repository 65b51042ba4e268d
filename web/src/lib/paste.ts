import TurndownService from 'turndown'
import { gfm } from 'turndown-plugin-gfm'
import { formatTable, parseTsv } from './table'

const MAX_HTML = 2_000_000
const STRUCTURE = /<(?:h[1-6]|ul|ol|li|table|pre|blockquote|strong|em|img)[\s>/]/i
const LINK = /<a\s[^>]*\bhref\b/i
const BOLD_OR_ITALIC = /<(?:b|i)(\s[^>]*)?>/gi
const NORMAL_WEIGHT = /font-weight:\s*normal/i

/** Whether the HTML holds structure that plain text would lose. */
function worthConverting(html: string): boolean {
  if (html === '' || html.length > MAX_HTML) return false
  if (STRUCTURE.test(html) || LINK.test(html)) return true
  for (const m of html.matchAll(BOLD_OR_ITALIC)) {
    if (!NORMAL_WEIGHT.test(m[1] ?? '')) return true
  }
  return false
}

const elementChildren = (node: Element, name: string): Element[] => [...node.children].filter((c) => c.nodeName === name)

/** The rows of a table: its own and those of its head, body and foot, in order. */
function tableRows(table: Element): Element[] {
  const rows: Element[] = []
  for (const child of table.children) {
    if (child.nodeName === 'TR') rows.push(child)
    else if (['THEAD', 'TBODY', 'TFOOT'].includes(child.nodeName)) {
      rows.push(...elementChildren(child, 'TR'))
    }
  }
  return rows
}

function converter(): TurndownService {
  const service = new TurndownService({
    headingStyle: 'atx',
    codeBlockStyle: 'fenced',
    bulletListMarker: '-',
    emDelimiter: '*',
    strongDelimiter: '**',
    hr: '---',
  })
  service.use(gfm)
  service.remove(['style', 'script', 'meta', 'title'])
  // Rules added later are tried first, so these win over the plugin's.
  // Two tildes: a single pair is subscript in our notes.
  service.addRule('strikethrough', {
    filter: ['del', 's', 'strike'] as TurndownService.Filter,
    replacement: (content) => `~~${content}~~`,
  })
  service.addRule('noDataImages', {
    filter: (node) => node.nodeName === 'IMG' && (node.getAttribute('src') ?? '').startsWith('data:'),
    replacement: () => '',
  })
  service.addRule('notBold', {
    filter: (node) => node.nodeName === 'B' && NORMAL_WEIGHT.test(node.getAttribute('style') ?? ''),
    replacement: (content) => content,
  })
  service.addRule('officeTable', {
    filter: 'table',
    replacement(_content, node) {
      const rows = tableRows(node as Element)
        .map((tr) => {
          const cells: string[] = []
          for (const cell of tr.children) {
            if (cell.nodeName !== 'TD' && cell.nodeName !== 'TH') continue
            cells.push(
              service
                .turndown(cell as HTMLElement)
                .replace(/\s*\n\s*/g, ' ')
                .trim(),
            )
            const span = Number.parseInt(cell.getAttribute('colspan') ?? '', 10)
            // Browsers read at most 1,000 columns of span.
            for (let i = 1; i < Math.min(Number.isFinite(span) ? span : 1, 1000); i++) cells.push('')
          }
          return cells
        })
        .filter((cells) => cells.some((c) => c !== ''))
      if (rows.length === 0) return ''
      rows[0] = rows[0].map((c) => /^\*\*([^*]*)\*\*$/.exec(c)?.[1] ?? c)
      return `\n\n${formatTable({ rows, align: [] })}\n\n`
    },
  })
  return service
}

function tidy(markdown: string): string {
  return markdown
    .replace(/^([ \t]*(?:[-*+]|\d+\.)) {2,}/gm, '$1 ')
    .replace(/[ \t]+$/gm, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

/**
 * Markdown for a paste, or undefined when the plain text should go in as it
 * is. Pasted HTML is only ever parsed into a detached document.
 */
export function pasteToMarkdown(html: string, plain: string): string | undefined {
  const cells = parseTsv(plain)
  if (cells) return formatTable({ rows: cells, align: [] })
  if (!worthConverting(html)) return undefined
  let markdown: string
  try {
    const doc = new DOMParser().parseFromString(html.replace(/<!--[\s\S]*?-->/g, ''), 'text/html')
    markdown = tidy(converter().turndown(doc.body))
  } catch {
    return undefined
  }
  if (markdown === '' || markdown === plain.trim()) return undefined
  return markdown
}
