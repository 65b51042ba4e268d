// What kind a file is, what it is called and which built-in view opens it. Pure functions of the
// file node, shared by the files view, the viewer and the thumbnails.
import type { LocalNode } from '../api/types'

export type FileKind = 'image' | 'pdf' | 'word' | 'excel' | 'slides' | 'audio' | 'video' | 'archive' | 'book' | 'text' | 'code' | 'other'

export type ViewerKind = 'image' | 'pdf' | 'audio' | 'video' | 'text' | 'archive'

export interface KindInfo {
  extensions: readonly string[]
  /** The group name the user sees. */
  group: string
  color: string
}

const words = (text: string) => text.split(' ').filter(Boolean)

export const KINDS: Readonly<Record<FileKind, KindInfo>> = {
  image: { extensions: words('png jpg jpeg gif webp avif bmp svg heic heif tif tiff ico'), group: 'Картинки', color: '#2b8aa8' },
  pdf: { extensions: ['pdf'], group: 'PDF', color: '#d1342f' },
  word: { extensions: words('doc docx odt rtf pages dot dotx'), group: 'Документы', color: '#2b6cc4' },
  excel: { extensions: words('xls xlsx xlsm ods csv tsv numbers'), group: 'Таблицы', color: '#1d8a54' },
  slides: { extensions: words('ppt pptx odp key pps ppsx'), group: 'Презентации', color: '#d9622b' },
  audio: { extensions: words('mp3 m4a wav flac ogg oga aac opus aif aiff'), group: 'Аудио', color: '#8a4fd1' },
  video: { extensions: words('mp4 m4v mov mkv avi webm wmv mpg mpeg'), group: 'Видео', color: '#8a4fd1' },
  archive: { extensions: words('zip rar 7z tar gz tgz bz2 xz zst dmg iso'), group: 'Архивы', color: '#6f7f89' },
  book: { extensions: words('epub fb2 mobi azw azw3 djvu'), group: 'Книги', color: '#a9690a' },
  text: { extensions: words('txt md markdown log rst'), group: 'Текст', color: '#4d6672' },
  code: {
    extensions: words(
      'bat cmd ps1 json yml yaml xml html htm css scss js mjs ts tsx jsx vue py sh bash zsh toml ini conf cfg env sql rs go java kt c h cpp cs php rb lua',
    ),
    group: 'Код и данные',
    color: '#4d6672',
  },
  other: { extensions: [], group: 'Прочее', color: '#66777f' },
}

const kindOfExtension = new Map<string, FileKind>()
for (const [kind, info] of Object.entries(KINDS) as [FileKind, KindInfo][]) {
  for (const ext of info.extensions) kindOfExtension.set(ext, kind)
}

/** Extensions for files whose names carry none. */
const MIME_EXTENSIONS: Readonly<Record<string, string>> = {
  'application/epub+zip': 'epub',
  'application/x-fictionbook+xml': 'fb2',
  'application/yaml': 'yaml',
  'application/x-yaml': 'yaml',
  'text/yaml': 'yaml',
  'text/x-yaml': 'yaml',
  'application/json': 'json',
  'application/pdf': 'pdf',
  'text/csv': 'csv',
  'text/plain': 'txt',
  'application/msword': 'doc',
  'application/vnd.ms-excel': 'xls',
  'application/vnd.ms-powerpoint': 'ppt',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'docx',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'xlsx',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'pptx',
  'application/zip': 'zip',
  'application/gzip': 'gz',
  'application/x-tar': 'tar',
  'application/x-rar-compressed': 'rar',
}

function metadataText(file: LocalNode, key: string): string {
  const meta = file.metadata
  if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return ''
  const value = (meta as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : ''
}

/** The MIME type in lower case, or "". */
export function fileMime(file: LocalNode): string {
  return metadataText(file, 'filetype').toLowerCase()
}

// The explicit direction marks, embeddings, overrides and isolates, as the core's file names drop
// them: inside a name they show it in another order ("Счёт\u202Efdp.jar" as «Счётraj.pdf»).
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g

export function withoutBidiControls(name: string): string {
  return name.replace(BIDI_CONTROLS, '')
}

/** The full name the file was added under, else its stored name. */
export function fullName(file: LocalNode): string {
  return withoutBidiControls(file.content || file.name)
}

export function fileExtension(file: LocalNode): string {
  const name = fullName(file).toLowerCase()
  const dot = name.lastIndexOf('.')
  if (dot > 0 && dot < name.length - 1) {
    const ext = name.slice(dot + 1)
    if (/^[a-z0-9]{1,6}$/.test(ext)) return ext
  }
  return MIME_EXTENSIONS[fileMime(file)] ?? ''
}

/** The display name: stored names are cut short, the full one lives in `content`. */
export function fileTitle(file: LocalNode): string {
  let title = file.name
  for (const candidate of [(file.content ?? '').trim(), metadataText(file, 'original_path').trim()]) {
    if (candidate.length > title.length && candidate.startsWith(file.name)) title = candidate
  }
  return withoutBidiControls(title)
}

export function kindLabel(file: LocalNode): string {
  const ext = fileExtension(file)
  if (ext) return ext.toUpperCase()
  const mime = fileMime(file)
  const slash = mime.indexOf('/')
  const subtype = slash < 0 ? '' : mime.slice(slash + 1).split('+')[0]
  return subtype ? subtype.toUpperCase().slice(0, 5) : 'ФАЙЛ'
}

export function fileKind(file: LocalNode): FileKind {
  const byExtension = kindOfExtension.get(fileExtension(file))
  if (byExtension) return byExtension
  const mime = fileMime(file)
  if (mime.startsWith('image/')) return 'image'
  if (mime.startsWith('audio/')) return 'audio'
  if (mime.startsWith('video/')) return 'video'
  if (mime === 'application/pdf') return 'pdf'
  if (mime.startsWith('text/')) return 'text'
  return 'other'
}

const ARCHIVE_VIEWED = /\.(zip|tar|tgz|gz)$/i

/** The built-in view that opens the file, or null when the system's program opens it. */
export function viewerKind(file: LocalNode): ViewerKind | null {
  const kind = fileKind(file)
  switch (kind) {
    case 'image':
    case 'pdf':
    case 'audio':
    case 'video':
      return kind
    case 'text':
    case 'code':
      return 'text'
    case 'archive':
      return ARCHIVE_VIEWED.test(fileTitle(file)) ? 'archive' : null
    default:
      return null
  }
}

export function kindColor(file: LocalNode): string {
  return KINDS[fileKind(file)].color
}

// Vague names: camera numbers, screenshot stamps, hashes.
const CAMERA = /^(img|dsc[nf]?|pxl|mvimg|vid|photo|image|pic|picture|sam|file|download|unnamed|untitled|scan|wa|p)[\s_-]*[\d_\-. ()]*$/iu
const SCREENSHOT =
  /^(screenshot|screen[\s_-]?shot|снимок[\s_]экрана|скриншот|whatsapp[\s_](image|video)|новый[\s_]рисунок|без[\s_]названия|photo|image|фото)[\s_-]*[\d\s_\-.:()]*(at|в|am|pm|\s)*[\d\s_\-.:()]*$/iu
const WHATSAPP = /^img-\d{8}-wa\d+$/i
const HEX = /^[0-9a-f]{12,}([_-][0-9a-f]+)*$/i
const TOKEN_RUN = /^[A-Za-z0-9_\-=+.]{20,}$/

type CharClass = 'lower' | 'upper' | 'digit' | 'other'
function charClass(c: string): CharClass {
  if (c >= 'a' && c <= 'z') return 'lower'
  if (c >= 'A' && c <= 'Z') return 'upper'
  if (c >= '0' && c <= '9') return 'digit'
  return 'other'
}

function isChange(a: CharClass, b: CharClass): boolean {
  const letter = (k: CharClass) => k === 'lower' || k === 'upper'
  return (a === 'lower' && b === 'upper') || (a === 'upper' && b === 'lower') || (letter(a) && b === 'digit') || (a === 'digit' && letter(b))
}

/** Case and letter–digit changes counted from the left, each character in at most one. */
export function countChanges(text: string): number {
  let changes = 0
  for (let i = 0; i + 1 < text.length;) {
    if (isChange(charClass(text[i]), charClass(text[i + 1]))) {
      changes++
      i += 2
    } else i++
  }
  return changes
}

function looksGenerated(stem: string): boolean {
  if (!TOKEN_RUN.test(stem)) return false
  const changes = countChanges(stem)
  if (changes < 6) return false
  const digits = stem.replace(/[^0-9]/g, '').length
  return digits >= 2 || changes / stem.length >= 0.4
}

/** The name without a short extension, trimmed. */
export function nameStem(name: string): string {
  const dot = name.lastIndexOf('.')
  const stem = dot > 0 && name.length - dot <= 9 ? name.slice(0, dot) : name
  return stem.trim()
}

export function isVagueName(name: string): boolean {
  const stem = nameStem(name)
  return /^[\d _\-.()]*$/.test(stem) || CAMERA.test(stem) || SCREENSHOT.test(stem) || WHATSAPP.test(stem) || looksGenerated(stem) || HEX.test(stem)
}

/** Ids of every file that shares its lower-cased full name and size with another. */
export function duplicateIds(files: readonly LocalNode[]): Set<string> {
  const byKey = new Map<string, string[]>()
  for (const file of files) {
    const key = `${file.size ?? 0}\u0000${fullName(file).toLowerCase()}`
    const ids = byKey.get(key)
    if (ids) ids.push(file.id)
    else byKey.set(key, [file.id])
  }
  const result = new Set<string>()
  for (const ids of byKey.values()) if (ids.length > 1) for (const id of ids) result.add(id)
  return result
}

/** File id → ids of the notes that refer to the file. */
export type FileUsage = Readonly<Record<string, readonly string[]>>

/** The notes using the file that still exist, oldest first. */
export function usingNotes(file: LocalNode, usage: FileUsage, nodes: ReadonlyMap<string, LocalNode>): LocalNode[] {
  const ids = Object.prototype.hasOwnProperty.call(usage, file.id) ? usage[file.id] : []
  const notes: LocalNode[] = []
  for (const id of ids) {
    const note = nodes.get(id)
    if (note) notes.push(note)
  }
  return notes.sort((a, b) => a.created_timestamp - b.created_timestamp || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
}

/** The note a file belongs to: its parent when that uses it, else its first user, else its parent. */
export function parentNote(file: LocalNode, notes: readonly LocalNode[], nodes: ReadonlyMap<string, LocalNode>): LocalNode | null {
  if (file.parent_id !== null) {
    const inNotes = notes.find((n) => n.id === file.parent_id)
    if (inNotes) return inNotes
  }
  if (notes.length > 0) return notes[0]
  return file.parent_id !== null ? (nodes.get(file.parent_id) ?? null) : null
}
