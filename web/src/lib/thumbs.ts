// Thumbnails as data: which maker a file gets, the cached form the storage keeps, and the
// makers that need nothing but the file's bytes (embedded previews and covers, table and text
// previews). Rendering PDF pages and object addresses belong to the page.
import type { LocalNode } from '../api'
import { ArchiveError, openArchive, type ArchiveListing } from './archive'
import { fileExtension, fileKind } from './fileKinds'
import { bytesText } from './fileText'

export type ThumbSource = 'pdf' | 'zip' | 'fb2' | 'csv' | 'native' | 'text'

/** A made picture, before the page gives it an address. */
export interface ThumbPicture {
  bytes: Uint8Array
  mime: string
}

/** A thumbnail as the cache and the makers give it; null is "none". */
export type ThumbData = { type: 'image'; bytes: Uint8Array; mime: string } | { type: 'text'; lines: string[] } | { type: 'table'; rows: string[][] }

const MIB = 1024 * 1024
const DOCUMENT_LIMIT = 10 * MIB
const TABLE_LIMIT = 2 * MIB
const QUICK_LOOK_LIMIT = 40 * MIB
/** Caps of what a thumbnail inflates out of a document: the picture, and an EPUB's container and package. */
export const PICTURE_CAP = 20 * MIB
export const PACKAGE_CAP = 2 * MIB

const ZIP_DOCUMENTS = new Set(['docx', 'dotx', 'xlsx', 'xlsm', 'pptx', 'ppsx', 'odt', 'ods', 'odp', 'odg', 'pages', 'numbers', 'key', 'epub'])
const QUICK_LOOK = new Set([
  'doc',
  'dot',
  'docm',
  'xls',
  'xlt',
  'xlsb',
  'ppt',
  'pps',
  'rtf',
  'rtfd',
  'pages',
  'numbers',
  'key',
  'odt',
  'ods',
  'odp',
  'docx',
  'xlsx',
  'pptx',
  'heic',
  'heif',
  'tif',
  'tiff',
  'psd',
  'eps',
  'ai',
  'raw',
  'dng',
  'cr2',
  'nef',
  'arw',
  'webp',
  'svg',
])

export function isQuickLookCandidate(file: LocalNode): boolean {
  return QUICK_LOOK.has(fileExtension(file)) && (file.size ?? 0) <= QUICK_LOOK_LIMIT
}

export function thumbSource(file: LocalNode): ThumbSource | null {
  const ext = fileExtension(file)
  const size = file.size ?? 0
  if (ext === 'pdf') return size <= DOCUMENT_LIMIT ? 'pdf' : null
  if (ZIP_DOCUMENTS.has(ext)) return size <= DOCUMENT_LIMIT ? 'zip' : null
  if (ext === 'fb2') return size <= DOCUMENT_LIMIT ? 'fb2' : null
  if (ext === 'csv' || ext === 'tsv') return size <= TABLE_LIMIT ? 'csv' : null
  if (isQuickLookCandidate(file)) return 'native'
  const kind = fileKind(file)
  if (kind === 'text' || kind === 'code') return size <= TABLE_LIMIT ? 'text' : null
  return null
}

export function thumbVersion(file: LocalNode): string {
  return `${file.updated_timestamp}:${file.size ?? 0}:1`
}

const CACHED_TYPES = ['image', 'text', 'table', 'none'] as const
export type CachedKind = (typeof CACHED_TYPES)[number]

const isTexts = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string')

/**
 * A cached entry: type byte (1 image, 2 text, 3 table, 4 none), MIME length n, n bytes of
 * MIME type, then the picture bytes or the UTF-8 JSON of the lines or rows. Undefined when
 * nothing usable is cached; null for a cached "none".
 */
export function readCachedThumb(bytes: Uint8Array): ThumbData | null | undefined {
  if (bytes.length < 2) return undefined
  const kind = CACHED_TYPES[bytes[0] - 1]
  const dataAt = 2 + bytes[1]
  if (!kind || dataAt > bytes.length) return undefined
  const data = bytes.subarray(dataAt)
  try {
    switch (kind) {
      case 'none':
        return null
      case 'image': {
        const mime = new TextDecoder().decode(bytes.subarray(2, dataAt))
        return data.length > 0 ? { type: 'image', bytes: data.slice(), mime: mime || 'image/png' } : undefined
      }
      case 'text': {
        const lines: unknown = JSON.parse(new TextDecoder().decode(data))
        return isTexts(lines) ? { type: 'text', lines } : undefined
      }
      case 'table': {
        const rows: unknown = JSON.parse(new TextDecoder().decode(data))
        return Array.isArray(rows) && rows.every(isTexts) ? { type: 'table', rows } : undefined
      }
    }
  } catch {
    return undefined
  }
}

/** What `thumb_put` takes for a made thumbnail, or for "none". */
export function cachedForm(thumb: ThumbData | null): { kind: CachedKind; mime: string; body: Uint8Array } {
  if (!thumb) return { kind: 'none', mime: '', body: new Uint8Array(0) }
  if (thumb.type === 'image') return { kind: 'image', mime: thumb.mime || 'image/png', body: thumb.bytes }
  const json = JSON.stringify(thumb.type === 'text' ? thumb.lines : thumb.rows)
  return { kind: thumb.type, mime: '', body: new TextEncoder().encode(json) }
}

const cut = (text: string, limit: number) => {
  const chars = [...text]
  return chars.length > limit ? chars.slice(0, limit - 1).join('') + '…' : text
}

/** Up to 14 lines of 40 characters from the start of a text file. */
export function textThumb(bytes: Uint8Array): ThumbData | null {
  const lines = bytesText(bytes)
    .split(/\r\n|\r|\n/)
    .map((line) => line.replace(/\t/g, '  ').trimEnd())
  const first = lines.findIndex((line) => line !== '')
  if (first < 0) return null
  return { type: 'text', lines: lines.slice(first, first + 14).map((line) => cut(line, 40)) }
}

/** The separator that splits the first line into the most parts; ties go to the earlier one. */
export function csvSeparator(text: string): string {
  const firstLine = text.split(/\r\n|\r|\n/, 1)[0]
  let best = ','
  for (const sep of [',', ';', '\t']) if (firstLine.split(sep).length > firstLine.split(best).length) best = sep
  return best
}

/** Rows with double-quote quoting; stops once `limit` rows are read. */
export function csvRows(text: string, sep: string, limit: number): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let cell = ''
  let quoted = false
  const endRow = () => {
    row.push(cell)
    if (row.some((c) => c.trim() !== '')) rows.push(row)
    row = []
    cell = ''
  }
  for (let i = 0; i < text.length && rows.length < limit; i++) {
    const c = text[i]
    if (quoted) {
      if (c !== '"') cell += c
      else if (text[i + 1] === '"') {
        cell += '"'
        i++
      } else quoted = false
    } else if (c === '"') quoted = true
    else if (c === sep) {
      row.push(cell)
      cell = ''
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') i++
      endRow()
    } else cell += c
  }
  if (rows.length < limit && (cell !== '' || row.length > 0)) endRow()
  return rows
}

/** Up to 6 rows of 4 cells of 14 characters. */
export function csvThumb(bytes: Uint8Array): ThumbData | null {
  const text = bytesText(bytes)
  const rows = csvRows(text, csvSeparator(text), 6).map((row) => row.slice(0, 4).map((c) => cut(c, 14)))
  return rows.length > 0 ? { type: 'table', rows } : null
}

const PREVIEW_NAMES = [
  'docProps/thumbnail.jpeg',
  'docProps/thumbnail.jpg',
  'docProps/thumbnail.png',
  'Thumbnails/thumbnail.png',
  'QuickLook/Thumbnail.jpg',
  'QuickLook/Thumbnail.png',
  'preview.jpg',
  'preview.png',
]
const COVER_NAME = /(^|\/)cover[^/]*\.(jpe?g|png|webp)$/i

export function pictureMime(name: string): string {
  const lower = name.toLowerCase()
  if (lower.endsWith('.png')) return 'image/png'
  if (lower.endsWith('.gif')) return 'image/gif'
  if (lower.endsWith('.webp')) return 'image/webp'
  if (lower.endsWith('.svg')) return 'image/svg+xml'
  return 'image/jpeg'
}

/** `href` of a package item as an archive path: against the package's folder, decoded, without a fragment. */
export function resolveHref(packagePath: string, href: string): string | null {
  let decoded: string
  try {
    decoded = decodeURIComponent(href.split('#', 1)[0])
  } catch {
    return null
  }
  const folder = packagePath.includes('/') ? packagePath.slice(0, packagePath.lastIndexOf('/')).split('/') : []
  const parts = decoded.startsWith('/') ? [] : folder
  for (const part of decoded.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return parts.join('/')
}

function xml(text: string): Document {
  return new DOMParser().parseFromString(text, 'application/xml')
}

const elements = (doc: Document | Element, name: string) => [...doc.getElementsByTagNameNS('*', name)]

/** The cover path an EPUB's package names, or null. */
function epubCoverPath(listing: ArchiveListing, paths: Set<string>): string | null {
  const container = xml(new TextDecoder().decode(listing.read('META-INF/container.xml', PACKAGE_CAP)))
  const packagePath = elements(container, 'rootfile')[0]?.getAttribute('full-path')
  if (!packagePath || !paths.has(packagePath)) return null
  const pkg = xml(new TextDecoder().decode(listing.read(packagePath, PACKAGE_CAP)))
  const items = elements(pkg, 'item')
  const coverId = elements(pkg, 'meta')
    .find((m) => m.getAttribute('name') === 'cover')
    ?.getAttribute('content')
  const candidates = [
    items.find((item) => (item.getAttribute('properties') ?? '').split(/\s+/).includes('cover-image')),
    coverId ? items.find((item) => item.getAttribute('id') === coverId) : undefined,
  ]
  for (const item of candidates) {
    const href = item?.getAttribute('href')
    const type = item?.getAttribute('media-type')
    if (!href || (type && !type.startsWith('image/'))) continue
    const path = resolveHref(packagePath, href)
    if (path && paths.has(path)) return path
  }
  return null
}

/** The picture a ZIP-based document carries: its embedded preview, an EPUB cover, or a file named like a cover. */
export function zipThumb(bytes: Uint8Array): ThumbData | null {
  let listing: ArchiveListing
  try {
    listing = openArchive(bytes, '')
  } catch {
    return null
  }
  const files = listing.entries.filter((e) => !e.dir).map((e) => e.path)
  const paths = new Set(files)
  const byLower = new Map<string, string>()
  for (const path of files) if (!byLower.has(path.toLowerCase())) byLower.set(path.toLowerCase(), path)
  const preview = PREVIEW_NAMES.map((name) => byLower.get(name.toLowerCase())).find((p) => p !== undefined)
  let picture: string | null | undefined = preview
  if (!picture && paths.has('META-INF/container.xml')) {
    try {
      picture = epubCoverPath(listing, paths)
    } catch (e) {
      if (!(e instanceof ArchiveError)) throw e
    }
  }
  picture ??= files.find((path) => COVER_NAME.test(path)) ?? null
  if (!picture) return null
  try {
    return { type: 'image', bytes: listing.read(picture, PICTURE_CAP), mime: pictureMime(picture) }
  } catch {
    return null
  }
}

function attribute(tag: string, name: string): string | null {
  const m = new RegExp(`\\s(?:[\\w.-]+:)?${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(tag)
  return m ? (m[1] ?? m[2]) : null
}

function base64Bytes(text: string): Uint8Array | null {
  try {
    return Uint8Array.from(atob(text.replace(/\s+/g, '')), (c) => c.charCodeAt(0))
  } catch {
    return null
  }
}

/** The cover of a FictionBook: the first `image` of `coverpage` with a local link, and its `binary`. */
export function fb2Thumb(bytes: Uint8Array): ThumbData | null {
  const text = bytesText(bytes, bytes.length)
  const cover = /<(?:[\w.-]+:)?coverpage\b[^>]*>([\s\S]*?)<\/(?:[\w.-]+:)?coverpage\s*>/.exec(text)
  if (!cover) return null
  let id: string | null = null
  for (const tag of cover[1].match(/<(?:[\w.-]+:)?image\b[^>]*>/g) ?? []) {
    const href = attribute(tag, 'href')
    if (href?.startsWith('#')) {
      id = href.slice(1)
      break
    }
  }
  if (id === null) return null
  for (const m of text.matchAll(/<(?:[\w.-]+:)?binary\b([^>]*)>([^<]*)</g)) {
    if (attribute(m[1], 'id') !== id) continue
    const picture = base64Bytes(m[2])
    return picture && picture.length > 0 ? { type: 'image', bytes: picture, mime: attribute(m[1], 'content-type') || 'image/jpeg' } : null
  }
  return null
}
