// The languages offered for code fences, and the choice of candidates for a typed word.

export interface FenceLanguage {
  label: string
  id: string
}

export const fenceLanguages: readonly FenceLanguage[] = [
  ['Bash / Shell', 'bash'],
  ['Python', 'python'],
  ['JavaScript', 'javascript'],
  ['TypeScript', 'typescript'],
  ['JSON', 'json'],
  ['YAML', 'yaml'],
  ['Text', 'txt'],
  ['TOML', 'toml'],
  ['INI / conf', 'ini'],
  ['Dockerfile', 'dockerfile'],
  ['Nginx', 'nginx'],
  ['SQL', 'sql'],
  ['HTML / XML', 'xml'],
  ['CSS', 'css'],
  ['Markdown', 'markdown'],
  ['Go', 'go'],
  ['Rust', 'rust'],
  ['C', 'c'],
  ['C++', 'cpp'],
  ['C#', 'csharp'],
  ['Java', 'java'],
  ['Kotlin', 'kotlin'],
  ['Swift', 'swift'],
  ['PHP', 'php'],
  ['Ruby', 'ruby'],
  ['Lua', 'lua'],
  ['PowerShell', 'powershell'],
  ['Diff', 'diff'],
  ['Makefile', 'makefile'],
  ['Mermaid (схема)', 'mermaid'],
].map(([label, id]) => ({ label, id }))

export const fenceLanguageAliases: Readonly<Record<string, string>> = {
  text: 'txt',
  plain: 'txt',
  plaintext: 'txt',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  js: 'javascript',
  ts: 'typescript',
  py: 'python',
  yml: 'yaml',
  conf: 'ini',
  html: 'xml',
  ps1: 'powershell',
  docker: 'dockerfile',
  md: 'markdown',
  rs: 'rust',
  cs: 'csharp',
}

const MAX_CANDIDATES = 8

/** The languages offered while the word is typed after an opening fence. */
export function fenceCandidates(word: string): FenceLanguage[] {
  const w = word.toLowerCase()
  if (w === '') return fenceLanguages.slice(0, MAX_CANDIDATES)
  const alias = Object.prototype.hasOwnProperty.call(fenceLanguageAliases, w) ? fenceLanguageAliases[w] : undefined
  const first = (l: FenceLanguage) => l.id.startsWith(w) || l.id === alias
  const matching = fenceLanguages.filter((l) => {
    const label = l.label.toLowerCase()
    return first(l) || label.startsWith(w) || label.includes(w)
  })
  return [...matching.filter(first), ...matching.filter((l) => !first(l))].slice(0, MAX_CANDIDATES)
}

/** The language picker's list: every match of the query, and the query itself when no id equals it. */
export function pickerEntries(query: string): FenceLanguage[] {
  const q = query.trim().toLowerCase()
  const found = fenceLanguages.filter((l) => l.label.toLowerCase().includes(q) || l.id.includes(q))
  if (q !== '' && !fenceLanguages.some((l) => l.id === q)) found.push({ label: `«${q}»`, id: q })
  return found
}
