// Lookups of attached files over the node list, shared by the editor, the file views and the
// note pane. Pure functions; an address that cannot be read finds nothing and never throws.
import { PLACEHOLDER_ORIGIN, ROLE } from './constants'
import type { LocalNode } from './types'

export interface FileStorageInfo {
  /** The MIME type, or "" when none is recorded. */
  mime: string
  /** The name the file is stored under, or null. */
  stored: string | null
}

export interface FileIndex {
  byId: Map<string, LocalNode>
  /** By "<owner's user id>/<stored name>", the last two segments of a public address. */
  byKey: Map<string, LocalNode>
}

const isLiveFile = (n: LocalNode) => n.role === ROLE.resource && !n.deleted

function metadataText(node: LocalNode, key: string): string | null {
  const meta = node.metadata
  if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return null
  const value = (meta as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : null
}

export function fileStorageInfo(node: LocalNode): FileStorageInfo {
  const transformed = metadataText(node, 'transformed_path')
  let stored: string | null = null
  if (transformed) stored = transformed
  else if (node.content_compiled) stored = node.content_compiled
  return { mime: metadataText(node, 'filetype') ?? '', stored }
}

/** A Markdown link (or picture) to a file. */
export function fileLink(name: string, address: string, asPicture: boolean): string {
  const label =
    name
      .replace(/[[\]\\]/g, (c) => '\\' + c)
      .replace(/\s+/g, ' ')
      .trim() || 'file'
  return `${asPicture ? '!' : ''}[${label}](${address})`
}

const KIB = 1024
const MIB = KIB * 1024
const GIB = MIB * 1024

const decimalComma = (value: number) => value.toFixed(1).replace('.', ',')

export function sizeText(bytes: number | null | undefined): string {
  const n = bytes ?? 0
  if (n < KIB) return `${n} Б`
  if (n < MIB) return `${Math.round(n / KIB)} КБ`
  if (n < GIB) return `${decimalComma(n / MIB)} МБ`
  return `${decimalComma(n / GIB).replace(/,0$/, '')} ГБ`
}

export function fileIndex(nodes: readonly LocalNode[]): FileIndex {
  const byId = new Map<string, LocalNode>()
  const byKey = new Map<string, LocalNode>()
  for (const node of nodes) {
    if (!isLiveFile(node)) continue
    byId.set(node.id, node)
    const { stored } = fileStorageInfo(node)
    if (node.user_id && stored) byKey.set(`${node.user_id}/${stored}`, node)
  }
  return { byId, byKey }
}

export function isPlaceholder(address: string): boolean {
  return address.startsWith(PLACEHOLDER_ORIGIN)
}

export function fileByAddress(index: FileIndex, address: string): LocalNode | null {
  if (isPlaceholder(address)) {
    const id = address.slice(PLACEHOLDER_ORIGIN.length).split(/[?#]/, 1)[0]
    return index.byId.get(id) ?? null
  }
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return null
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null
  const segments = url.pathname.split('/').filter(Boolean)
  if (segments.length < 2) return null
  try {
    const key = segments.slice(-2).map(decodeURIComponent).join('/')
    return index.byKey.get(key) ?? null
  } catch {
    return null
  }
}

export function attachmentsFolder(nodes: readonly LocalNode[]): LocalNode | null {
  const named = nodes.filter((n) => !n.deleted && n.role !== ROLE.resource && n.name.trim().toLowerCase() === 'attachments')
  return named.find((n) => n.role === ROLE.document) ?? named[0] ?? null
}

export function childFiles(nodes: readonly LocalNode[], parentId: string): LocalNode[] {
  return nodes.filter((n) => isLiveFile(n) && n.parent_id === parentId).sort((a, b) => a.created_timestamp - b.created_timestamp)
}

const ADDRESS = /https?:\/\/[^\s)"'<>\]]+/gi

/** The note's own files, then every file its text links to, each once. */
export function noteFiles(nodes: readonly LocalNode[], noteId: string, text?: string | null): LocalNode[] {
  return linkedFiles(
    childFiles(nodes, noteId),
    nodes.find((n) => n.id === noteId),
    fileIndex(nodes),
    text,
  )
}

// A long note links thousands of times, and parsing each address is most of counting its files.
// These are where `new URL` reads a path otherwise than a split at slashes: a backslash (a slash
// to it), controls (cut from the ends), lone surrogates (coded again), a third slash after the
// scheme (skipped), and dot segments (resolved).
const UNSURE_ADDRESS = /[\\\x00-\x1f\x7f]|[\ud800-\udfff]|^https?:\/\/\//iu
const DOT_SEGMENT = /^(?:\.|%2e){1,2}$/i

/**
 * The key `fileByAddress` looks an http(s) address up by, found without parsing the address;
 * null where it finds nothing whether or not the address parses, undefined where only the
 * parse can tell.
 */
function addressKey(address: string): string | null | undefined {
  if (!/^https?:\/\//i.test(address) || UNSURE_ADDRESS.test(address)) return undefined
  const rest = address.slice(address.indexOf('//') + 2)
  const end = rest.search(/[?#]/)
  const beforeQuery = end < 0 ? rest : rest.slice(0, end)
  const slash = beforeQuery.indexOf('/')
  if (slash < 0) return null
  const segments = beforeQuery.slice(slash).split('/').filter(Boolean)
  if (segments.some((s) => DOT_SEGMENT.test(s))) return undefined
  if (segments.length < 2) return null
  try {
    return segments.slice(-2).map(decodeURIComponent).join('/')
  } catch {
    return null
  }
}

/** The note's own files (given), then every file of the index its text links to, each once. */
export function linkedFiles(own: LocalNode[], note: LocalNode | undefined, index: FileIndex, text?: string | null): LocalNode[] {
  const result = own
  if (!note) return result
  const seen = new Set(result.map((n) => n.id))
  for (const source of [text ?? note.content ?? '', note.content_compiled ?? '']) {
    for (const match of source.matchAll(ADDRESS)) {
      const address = match[0]
      const key = isPlaceholder(address) ? undefined : addressKey(address)
      if (key === null) continue
      if (key !== undefined) {
        const candidate = index.byKey.get(key)
        if (!candidate || seen.has(candidate.id)) continue
      }
      // The address may still not parse (a bad host or port): only the parse says it is the file.
      const file = fileByAddress(index, address)
      if (file && !seen.has(file.id)) {
        seen.add(file.id)
        result.push(file)
      }
    }
  }
  return result
}

export function allFiles(nodes: readonly LocalNode[]): LocalNode[] {
  return nodes.filter(isLiveFile).sort((a, b) => b.created_timestamp - a.created_timestamp)
}
