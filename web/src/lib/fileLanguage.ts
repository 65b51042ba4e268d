// Highlighting of file text by the file's name. highlight.js escapes what it gets, so its output
// is the one HTML from file text that enters the page.
import { loadHighlighter } from './markdown/highlight'

const WHOLE_NAMES: Readonly<Record<string, string>> = { dockerfile: 'dockerfile', makefile: 'makefile', 'nginx.conf': 'nginx' }

const BY_EXTENSION: Readonly<Record<string, string>> = Object.fromEntries(
  (
    [
      ['dos', 'bat cmd'],
      ['powershell', 'ps1'],
      ['yaml', 'yml yaml'],
      ['json', 'json'],
      ['xml', 'xml html htm svg vue plist'],
      ['css', 'css'],
      ['scss', 'scss'],
      ['javascript', 'js mjs cjs jsx'],
      ['typescript', 'ts tsx'],
      ['python', 'py'],
      ['bash', 'sh bash zsh'],
      ['ini', 'toml ini conf cfg env service'],
      ['sql', 'sql'],
      ['rust', 'rs'],
      ['go', 'go'],
      ['java', 'java'],
      ['kotlin', 'kt'],
      ['c', 'c h'],
      ['cpp', 'cpp hpp'],
      ['csharp', 'cs'],
      ['php', 'php'],
      ['ruby', 'rb'],
      ['lua', 'lua'],
      ['markdown', 'md'],
      ['diff', 'diff patch'],
      ['hcl', 'tf'],
      ['swift', 'swift'],
      ['perl', 'pl'],
      ['r', 'r'],
    ] as const
  ).flatMap(([language, extensions]) => extensions.split(' ').map((ext) => [ext, language])),
)

/** The highlight.js language for a file name (its last path segment), or null. */
export function fileLanguage(name: string): string | null {
  const base = name.slice(name.lastIndexOf('/') + 1).toLowerCase()
  if (Object.hasOwn(WHOLE_NAMES, base)) return WHOLE_NAMES[base]
  const dot = base.lastIndexOf('.')
  if (dot < 0) return null
  const ext = base.slice(dot + 1)
  return Object.hasOwn(BY_EXTENSION, ext) ? BY_EXTENSION[ext] : null
}

/** Texts longer than this are shown plain. */
export const HIGHLIGHT_LIMIT = 204_800

/** Highlighted HTML of a file's text, or null to show it plain. */
export async function highlightFileText(text: string, name: string): Promise<string | null> {
  const language = fileLanguage(name)
  if (!language || text.length > HIGHLIGHT_LIMIT) return null
  try {
    const hljs = await loadHighlighter()
    if (!hljs.getLanguage(language)) return null
    return hljs.highlight(text, { language, ignoreIllegals: true }).value
  } catch {
    return null
  }
}
