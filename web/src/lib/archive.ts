// Archives read in the page: ZIP listed from its central directory without inflating anything,
// TAR walked header by header, GZIP inflated whole (a TAR inside is listed as a TAR).
//
// Archives come from anywhere, so every inflation runs under a byte budget: the entry's declared
// size, itself within the caller's cap. A stream that inflates past its declared size, or stops
// short of it, is a failure, never a cut result; no size read from a header is trusted to fit
// the buffer.
import { Gunzip, Inflate, strFromU8 } from 'fflate'
import { counted, plural } from './plural'
import { sizeText } from '../api/files'
import { utf8OrNull } from './fileText'

export type ArchiveKind = 'zip' | 'tar' | 'gz'

export interface ArchiveEntry {
  /** Without a trailing "/". */
  path: string
  /** The last path segment. */
  name: string
  dir: boolean
  size: number
}

export interface ArchiveListing {
  kind: ArchiveKind
  /** The archive's own size in bytes. */
  packed: number
  entries: ArchiveEntry[]
  /** The bytes of one file entry; fails when the entry is larger than `cap` or cannot be read whole. */
  read(path: string, cap: number): Uint8Array
}

export const MAX_ENTRIES = 5000
const MIB = 1024 * 1024
/** The largest GZIP stream inflated in the page, and the cap of an extracted entry. */
export const INFLATE_CAP = 300 * MIB
/** Compressed bytes handed to the inflater at a time: bounds the output of one step. */
const STEP = 16 * 1024

export class ArchiveError extends Error {}

export const TOO_BIG = 'архив слишком велик, чтобы распаковать его в память: откройте его системной программой'
export const NOT_ARCHIVE = 'это не ZIP, TAR или GZIP, встроенный просмотр его не откроет'
const WRONG_SIZE = 'размер после распаковки не совпадает с заявленным'
const DAMAGED = 'архив повреждён'

function entryOf(path: string, dir: boolean, size: number): ArchiveEntry {
  const clean = path.replace(/\/+$/, '')
  return { path: clean, name: clean.slice(clean.lastIndexOf('/') + 1), dir, size: dir ? 0 : size }
}

function tooLarge(cap: number): ArchiveError {
  return new ArchiveError(`файл больше ${sizeText(cap)}`)
}

/** Inflates one stream into exactly `size` bytes, or fails. */
function inflateExactly(stream: Uint8Array, size: number, cap: number, gzip = false): Uint8Array {
  if (size > cap) throw tooLarge(cap)
  const out = new Uint8Array(size)
  let at = 0
  const take = (chunk: Uint8Array) => {
    if (at + chunk.length > size) throw new ArchiveError(WRONG_SIZE)
    out.set(chunk, at)
    at += chunk.length
  }
  const inflater = gzip ? new Gunzip(take) : new Inflate(take)
  try {
    if (stream.length === 0) inflater.push(stream, true)
    for (let i = 0; i < stream.length; i += STEP) inflater.push(stream.subarray(i, i + STEP), i + STEP >= stream.length)
  } catch (e) {
    if (e instanceof ArchiveError) throw e
    throw new ArchiveError(DAMAGED)
  }
  if (at !== size) throw new ArchiveError(WRONG_SIZE)
  return out
}

// ZIP ---------------------------------------------------------------------------------------

interface ZipRecord {
  entry: ArchiveEntry
  method: number
  encrypted: boolean
  packedSize: number
  localAt: number
}

const CYRILLIC = /[А-Яа-яЁё]/g
const cyrillicCount = (text: string) => text.match(CYRILLIC)?.length ?? 0
const ibm866 = new TextDecoder('ibm866')
const cp1251 = new TextDecoder('windows-1251')

/**
 * A ZIP name without the UTF-8 flag, read as Latin-1, repaired: names written on Windows in the
 * OEM or ANSI code page come out Cyrillic. A flagged name says its own encoding and is never
 * repaired: "café" would turn into "cafщ".
 */
export function repairZipName(name: string): string {
  if (/^[\x00-\x7f]*$/.test(name) || /[^\x00-\xff]/.test(name)) return name
  const bytes = Uint8Array.from(name, (c) => c.charCodeAt(0))
  const utf8 = utf8OrNull(bytes)
  if (utf8 !== null) return utf8
  const dos = ibm866.decode(bytes)
  const ansi = cp1251.decode(bytes)
  const dosCount = cyrillicCount(dos)
  if (cyrillicCount(ansi) > dosCount) return ansi
  return dosCount > 0 ? dos : name
}

function readZip(bytes: Uint8Array): ArchiveListing {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const u16 = (at: number) => view.getUint16(at, true)
  const u32 = (at: number) => view.getUint32(at, true)
  const u64 = (at: number) => u32(at) + u32(at + 4) * 2 ** 32
  let end = -1
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (u32(at) === 0x06054b50) {
      end = at
      break
    }
  }
  if (end < 0) throw new ArchiveError(DAMAGED)
  let count = u16(end + 10)
  let dirAt = u32(end + 16)
  if ((count === 0xffff || dirAt === 0xffffffff) && end >= 20 && u32(end - 20) === 0x07064b50) {
    const zip64 = u64(end - 12)
    if (zip64 + 56 <= bytes.length && u32(zip64) === 0x06064b50) {
      count = u64(zip64 + 32)
      dirAt = u64(zip64 + 48)
    }
  }
  const records = new Map<string, ZipRecord>()
  const entries: ArchiveEntry[] = []
  let at = dirAt
  for (let i = 0; i < count && entries.length < MAX_ENTRIES; i++) {
    if (at + 46 > bytes.length || u32(at) !== 0x02014b50) throw new ArchiveError(DAMAGED)
    const flags = u16(at + 8)
    const nameLength = u16(at + 28)
    const extraLength = u16(at + 30)
    const next = at + 46 + nameLength + extraLength + u16(at + 32)
    if (next > bytes.length) throw new ArchiveError(DAMAGED)
    let packedSize = u32(at + 20)
    let size = u32(at + 24)
    let localAt = u32(at + 42)
    const nameBytes = bytes.subarray(at + 46, at + 46 + nameLength)
    // ZIP64 sizes and offset follow in their extra field, in this order, only where needed.
    for (let x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength; x += 4 + u16(x + 2)) {
      if (u16(x) !== 1) continue
      let field = x + 4
      if (size === 0xffffffff) {
        size = u64(field)
        field += 8
      }
      if (packedSize === 0xffffffff) {
        packedSize = u64(field)
        field += 8
      }
      if (localAt === 0xffffffff) localAt = u64(field)
      break
    }
    const method = u16(at + 10)
    const name = flags & 0x800 ? strFromU8(nameBytes) : repairZipName(strFromU8(nameBytes, true))
    at = next
    if (name.replace(/\/+$/, '') === '') continue
    const entry = entryOf(name, name.endsWith('/'), size)
    entries.push(entry)
    if (!entry.dir) records.set(entry.path, { entry, method, encrypted: (flags & 1) !== 0, packedSize, localAt })
  }
  return {
    kind: 'zip',
    packed: bytes.length,
    entries,
    read(path, cap) {
      const record = records.get(path)
      if (!record) throw new ArchiveError('файла нет в архиве')
      const { entry, method, localAt, packedSize } = record
      if (entry.size > cap) throw tooLarge(cap)
      if (record.encrypted) throw new ArchiveError('файл зашифрован')
      if (localAt + 30 > bytes.length || u32(localAt) !== 0x04034b50) throw new ArchiveError(DAMAGED)
      const dataAt = localAt + 30 + u16(localAt + 26) + u16(localAt + 28)
      if (dataAt + packedSize > bytes.length) throw new ArchiveError(DAMAGED)
      const data = bytes.subarray(dataAt, dataAt + packedSize)
      if (method === 0) {
        if (packedSize !== entry.size) throw new ArchiveError(WRONG_SIZE)
        return data.slice()
      }
      if (method !== 8) throw new ArchiveError(`способ сжатия ${method} не поддерживается`)
      return inflateExactly(data, entry.size, cap)
    },
  }
}

// TAR ---------------------------------------------------------------------------------------

/** A header text up to its first NUL: UTF-8, or windows-1251 when it is not valid UTF-8. */
function headerText(bytes: Uint8Array): string {
  const nul = bytes.indexOf(0)
  const text = nul < 0 ? bytes : bytes.subarray(0, nul)
  return utf8OrNull(text) ?? cp1251.decode(text)
}

/** The size field: base-256 big-endian when its high bit is set, else octal text (0 when unreadable). */
export function tarSize(field: Uint8Array): number {
  if (field[0] & 0x80) {
    let n = 0
    for (const b of field.subarray(1)) n = n * 256 + b
    return n
  }
  const text = headerText(field).trim()
  return /^[0-7]+$/.test(text) ? parseInt(text, 8) : 0
}

const isZeroBlock = (block: Uint8Array) => block.every((b) => b === 0)

function paxPath(data: Uint8Array): string | null {
  const m = /(?:^|\n)\d+ path=([^\n]*)/.exec(headerText(data))
  return m ? m[1] : null
}

export function readTar(bytes: Uint8Array, packed = bytes.length): ArchiveListing {
  const entries: ArchiveEntry[] = []
  const data = new Map<string, { at: number; size: number }>()
  let longName: string | null = null
  let pax: string | null = null
  let at = 0
  while (at + 512 <= bytes.length && entries.length < MAX_ENTRIES) {
    const header = bytes.subarray(at, at + 512)
    if (isZeroBlock(header)) break
    const size = tarSize(header.subarray(124, 136))
    const type = header[156] === 0 ? '0' : String.fromCharCode(header[156])
    const dataAt = at + 512
    const body = bytes.subarray(dataAt, Math.min(dataAt + size, bytes.length))
    at = dataAt + Math.ceil(size / 512) * 512
    if (type === 'L') {
      longName = headerText(body)
      continue
    }
    if (type === 'x') {
      pax = paxPath(body) ?? pax
      continue
    }
    if (type === 'g') continue
    let name = headerText(header.subarray(0, 100))
    const prefix = headerText(header.subarray(345, 500))
    if (pax !== null) name = pax
    else if (longName !== null) name = longName
    else if (headerText(header.subarray(257, 262)) === 'ustar' && prefix !== '') name = `${prefix}/${name}`
    if (name.startsWith('./')) name = name.slice(2)
    longName = null
    pax = null
    if (name === '' || name === '.') continue
    if (type === '5' || name.endsWith('/')) {
      if (name.replace(/\/+$/, '') !== '') entries.push(entryOf(name, true, 0))
    } else if (type === '0' || type === '7') {
      const entry = entryOf(name, false, size)
      entries.push(entry)
      data.set(entry.path, { at: dataAt, size })
    }
  }
  return {
    kind: 'tar',
    packed,
    entries,
    read(path, cap) {
      const place = data.get(path)
      if (!place) throw new ArchiveError('файла нет в архиве')
      if (place.size > cap) throw tooLarge(cap)
      if (place.at + place.size > bytes.length) throw new ArchiveError(DAMAGED)
      return bytes.slice(place.at, place.at + place.size)
    },
  }
}

// GZIP and the whole ------------------------------------------------------------------------

const isTar = (bytes: Uint8Array) => bytes.length >= 512 && headerText(bytes.subarray(257, 262)) === 'ustar'

/** The file's display name less a final ".gz": the name of a GZIP's only entry. */
function gzipEntryName(fileName: string): string {
  const base = fileName.slice(fileName.lastIndexOf('/') + 1)
  return base.replace(/\.gz$/i, '') || 'файл'
}

function readGzip(bytes: Uint8Array, fileName: string): ArchiveListing {
  if (bytes.length < 18) throw new ArchiveError(DAMAGED)
  const stated = new DataView(bytes.buffer, bytes.byteOffset + bytes.length - 4, 4).getUint32(0, true)
  if (stated > INFLATE_CAP) throw new ArchiveError(TOO_BIG)
  const inner = inflateExactly(bytes, stated, INFLATE_CAP, true)
  if (isTar(inner)) return readTar(inner, bytes.length)
  const entry = entryOf(gzipEntryName(fileName), false, inner.length)
  return {
    kind: 'gz',
    packed: bytes.length,
    entries: [entry],
    read(path, cap) {
      if (path !== entry.path) throw new ArchiveError('файла нет в архиве')
      if (inner.length > cap) throw tooLarge(cap)
      return inner
    },
  }
}

/** Opens an archive by its first bytes. Fails with an `ArchiveError` whose message is shown. */
export function openArchive(bytes: Uint8Array, fileName: string): ArchiveListing {
  try {
    if (bytes[0] === 0x50 && bytes[1] === 0x4b) return readZip(bytes)
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) return readGzip(bytes, fileName)
    if (isTar(bytes)) return readTar(bytes)
  } catch (e) {
    if (e instanceof ArchiveError) throw e
    throw new ArchiveError(DAMAGED)
  }
  throw new ArchiveError(NOT_ARCHIVE)
}

const KIND_LABEL: Record<ArchiveKind, string> = { zip: 'ZIP', gz: 'GZ', tar: 'TAR' }

/** Every folder path: each proper prefix of every path, and each folder entry itself. */
export function folderPaths(entries: readonly ArchiveEntry[]): Set<string> {
  const folders = new Set<string>()
  for (const entry of entries) {
    if (entry.dir) folders.add(entry.path)
    let slash = entry.path.indexOf('/')
    while (slash > 0) {
      folders.add(entry.path.slice(0, slash))
      slash = entry.path.indexOf('/', slash + 1)
    }
  }
  return folders
}

const filesWord = (n: number) => plural(n, 'файл', 'файла', 'файлов')

export function archiveSummary(listing: Pick<ArchiveListing, 'kind' | 'packed' | 'entries'>): string {
  const files = listing.entries.filter((e) => !e.dir)
  const total = files.reduce((sum, e) => sum + e.size, 0)
  let text = `${KIND_LABEL[listing.kind]} · ${sizeText(listing.packed)} → ${sizeText(total)} · ${files.length} ${filesWord(files.length)}`
  const folders = folderPaths(listing.entries).size
  if (folders > 0) text += ` в ${counted(folders, 'папке', 'папках', 'папках')}`
  if (total > 0 && listing.kind !== 'gz') text += ` · сжатие ${Math.max(0, Math.round((1 - listing.packed / total) * 100))}%`
  if (listing.entries.length >= MAX_ENTRIES) text += ` (показаны первые ${MAX_ENTRIES})`
  return text
}

export interface ArchiveFolder {
  path: string
  name: string
  /** Files anywhere below it. */
  files: number
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

/** The sub-folders and files directly inside `dir` ("" for the top), each sorted by name. */
export function folderContents(entries: readonly ArchiveEntry[], dir: string): { folders: ArchiveFolder[]; files: ArchiveEntry[] } {
  const inside = (path: string) => {
    const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : ''
    return parent === dir
  }
  const folders = [...folderPaths(entries)].filter(inside).map((path) => ({
    path,
    name: path.slice(path.lastIndexOf('/') + 1),
    files: entries.filter((e) => !e.dir && e.path.startsWith(path + '/')).length,
  }))
  const files = entries.filter((e) => !e.dir && inside(e.path))
  folders.sort((a, b) => collator.compare(a.name, b.name))
  files.sort((a, b) => collator.compare(a.name, b.name))
  return { folders, files }
}

/** The name of the folder "Извлечь всё" makes: the archive's name less its archive extension. */
export function extractFolderName(title: string): string {
  return title.replace(/\.(tar\.gz|tgz|zip|tar|gz)$/i, '') || 'архив'
}
