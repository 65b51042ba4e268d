import { gzipSync, strToU8, zipSync } from 'fflate'
import { describe, expect, it } from 'vitest'
import { archiveSummary, extractFolderName, folderContents, MAX_ENTRIES, NOT_ARCHIVE, openArchive, readTar, repairZipName, TOO_BIG } from './archive'

const MIB = 1024 * 1024
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes)

/** Replaces every occurrence of `from` (same length as `to`) in the archive's bytes. */
function patch(bytes: Uint8Array, from: Uint8Array, to: Uint8Array): Uint8Array {
  const out = bytes.slice()
  for (let i = 0; i + from.length <= out.length; i++) {
    if (from.every((b, k) => out[i + k] === b)) out.set(to, i)
  }
  return out
}

/** The central directory record's offset of the only entry. */
const centralAt = (zip: Uint8Array) => zip.findLastIndex((_, i) => zip[i] === 0x50 && zip[i + 1] === 0x4b && zip[i + 2] === 1 && zip[i + 3] === 2)

function setDeclaredSize(zip: Uint8Array, size: number): Uint8Array {
  const out = zip.slice()
  new DataView(out.buffer).setUint32(centralAt(out) + 24, size, true)
  return out
}

function tarHeader(fields: { name?: string; size?: number; type?: string; prefix?: string; ustar?: boolean; sizeField?: Uint8Array }): Uint8Array {
  const h = new Uint8Array(512)
  h.set(strToU8(fields.name ?? ''), 0)
  h.set(fields.sizeField ?? strToU8((fields.size ?? 0).toString(8).padStart(11, '0') + '\0'), 124)
  h[156] = (fields.type ?? '0').charCodeAt(0)
  if (fields.ustar !== false) h.set(strToU8('ustar\u000000'), 257)
  if (fields.prefix) h.set(strToU8(fields.prefix), 345)
  return h
}

function tar(...parts: (Uint8Array | { header: Parameters<typeof tarHeader>[0]; body?: string })[]): Uint8Array {
  const blocks: Uint8Array[] = []
  for (const part of parts) {
    if (part instanceof Uint8Array) {
      blocks.push(part)
      continue
    }
    const body = strToU8(part.body ?? '')
    blocks.push(tarHeader({ size: body.length, ...part.header }))
    const padded = new Uint8Array(Math.ceil(body.length / 512) * 512)
    padded.set(body)
    blocks.push(padded)
  }
  blocks.push(new Uint8Array(1024))
  const out = new Uint8Array(blocks.reduce((n, b) => n + b.length, 0))
  let at = 0
  for (const b of blocks) {
    out.set(b, at)
    at += b.length
  }
  return out
}

describe('ZIP', () => {
  it('lists entries with folders and uncompressed sizes, reading one on demand', () => {
    const zip = zipSync({ 'docs/': new Uint8Array(0), 'docs/a.txt': strToU8('hello '.repeat(100)), 'b.bin': new Uint8Array([1, 2, 3]) })
    const listing = openArchive(zip, 'x.zip')
    expect(listing.kind).toBe('zip')
    expect(listing.entries).toEqual([
      { path: 'docs', name: 'docs', dir: true, size: 0 },
      { path: 'docs/a.txt', name: 'a.txt', dir: false, size: 600 },
      { path: 'b.bin', name: 'b.bin', dir: false, size: 3 },
    ])
    expect(text(listing.read('docs/a.txt', MIB))).toBe('hello '.repeat(100))
    expect([...listing.read('b.bin', MIB)]).toEqual([1, 2, 3])
    expect(archiveSummary(listing)).toBe(`ZIP · ${zip.length} Б → 603 Б · 2 файла в 1 папке · сжатие ${Math.round((1 - zip.length / 603) * 100)}%`)
  })

  it.each([
    ['CP866', new Uint8Array([0x8f, 0xe0, 0xa8, 0xa2, 0xa5, 0xe2])],
    ['windows-1251', new Uint8Array([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2])],
  ])('shows Cyrillic names written in %s without the UTF-8 flag', (_, nameBytes) => {
    const zip = patch(zipSync({ 'xxxxxx.txt': strToU8('a') }, { level: 0 }), strToU8('xxxxxx'), nameBytes)
    expect(openArchive(zip, 'x.zip').entries.map((e) => e.path)).toEqual(['Привет.txt'])
  })

  it('keeps names that carry the UTF-8 flag as written, Latin letters with accents too', () => {
    const zip = zipSync({ 'café.txt': strToU8('a'), 'Müller/Größe.md': strToU8('b'), 'Отчёт.txt': strToU8('c') })
    expect(openArchive(zip, 'x.zip').entries.map((e) => e.path)).toEqual(['café.txt', 'Müller/Größe.md', 'Отчёт.txt'])
  })

  it.each([
    ['plain ASCII', 'report.txt', 'report.txt'],
    ['flagged UTF-8', 'Отчёт.txt', 'Отчёт.txt'],
    ['UTF-8 bytes without the flag', String.fromCharCode(...strToU8('ёж.txt')), 'ёж.txt'],
    ['bytes without Cyrillic in either code page', '20\u00b0', '20\u00b0'],
    ['bytes with as many Cyrillic letters in both, as IBM866', 'caf\u00e9', 'cafщ'],
  ])('repairs names: %s', (_, name, repaired) => {
    expect(repairZipName(name)).toBe(repaired)
  })

  it('refuses an entry that inflates past its declared size, or short of it, or above the cap', () => {
    const zip = zipSync({ 'bomb.txt': new Uint8Array(2 * MIB) })
    expect(() => openArchive(setDeclaredSize(zip, 1000), 'b.zip').read('bomb.txt', 8 * MIB)).toThrow('не совпадает с заявленным')
    expect(() => openArchive(setDeclaredSize(zip, 3 * MIB), 'b.zip').read('bomb.txt', 8 * MIB)).toThrow('не совпадает с заявленным')
    const huge = openArchive(setDeclaredSize(zip, 0xfffffff0), 'b.zip')
    expect(huge.entries[0].size).toBe(0xfffffff0)
    expect(() => huge.read('bomb.txt', 8 * MIB)).toThrow('файл больше 8,0 МБ')
    const stored = zipSync({ 's.txt': strToU8('abc') }, { level: 0 })
    expect(() => openArchive(setDeclaredSize(stored, 4), 'b.zip').read('s.txt', MIB)).toThrow('не совпадает с заявленным')
  })

  it('keeps the first 5000 entries and says so', () => {
    const files: Record<string, Uint8Array> = {}
    for (let i = 0; i < MAX_ENTRIES + 5; i++) files[`f${i}`] = new Uint8Array(0)
    const listing = openArchive(zipSync(files, { level: 0 }), 'many.zip')
    expect(listing.entries).toHaveLength(MAX_ENTRIES)
    expect(archiveSummary(listing)).toMatch(/ \(показаны первые 5000\)$/)
  })

  it('fails on a cut archive with a message of its own', () => {
    const zip = zipSync({ 'a.txt': strToU8('a') })
    expect(() => openArchive(zip.subarray(0, zip.length - 30), 'a.zip')).toThrow('архив повреждён')
  })
})

describe('TAR', () => {
  it('reads the ustar prefix, long names, pax paths, base-256 sizes and "./"', () => {
    const base256 = new Uint8Array(12)
    base256[0] = 0x80
    base256[11] = 5
    const bytes = tar(
      { header: { name: 'file.txt', prefix: 'deep/folder' }, body: 'one' },
      { header: { name: '././@LongLink', type: 'L' }, body: 'long/' + 'n'.repeat(120) + '.txt\0' },
      { header: { name: 'cut-name' }, body: 'two' },
      { header: { name: 'PaxHeader', type: 'x' }, body: '30 path=pax/Путь с пробелом.md\n' },
      { header: { name: 'ignored' }, body: 'three' },
      { header: { name: 'g', type: 'g' }, body: '20 comment=anything\n' },
      { header: { name: './big.bin', sizeField: base256 }, body: '12345' },
      { header: { name: './dir/', type: '5' } },
      { header: { name: 'link', type: '2' } },
      { header: { name: 'hard', type: '1' } },
      { header: { name: '.', type: '5' } },
    )
    const listing = openArchive(bytes, 'x.tar')
    expect(listing.kind).toBe('tar')
    expect(listing.entries.map((e) => [e.path, e.dir, e.size])).toEqual([
      ['deep/folder/file.txt', false, 3],
      ['long/' + 'n'.repeat(120) + '.txt', false, 3],
      ['pax/Путь с пробелом.md', false, 5],
      ['big.bin', false, 5],
      ['dir', true, 0],
    ])
    expect(text(listing.read('pax/Путь с пробелом.md', MIB))).toBe('three')
    expect(text(listing.read('big.bin', MIB))).toBe('12345')
  })

  it('never reads past the buffer for a size that lies', () => {
    const header = tarHeader({ name: 'liar.txt', size: 10 * MIB })
    const bytes = new Uint8Array(1024)
    bytes.set(header)
    const listing = readTar(bytes)
    expect(listing.entries).toEqual([{ path: 'liar.txt', name: 'liar.txt', dir: false, size: 10 * MIB }])
    expect(() => listing.read('liar.txt', 20 * MIB)).toThrow('архив повреждён')
  })

  it('reads header names in windows-1251 when they are not UTF-8', () => {
    const bytes = tar({ header: { name: 'x' }, body: 'a' })
    bytes.set([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2], 0)
    expect(readTar(bytes).entries[0].path).toBe('Привет')
  })
})

describe('GZIP', () => {
  it('lists a TAR inside as "tar" with the GZIP size as packed', () => {
    const gz = gzipSync(tar({ header: { name: '././@LongLink', type: 'L' }, body: 'a/very/long/path.txt' }, { header: { name: 'x' }, body: 'inner' }))
    const listing = openArchive(gz, 'x.tar.gz')
    expect([listing.kind, listing.packed]).toEqual(['tar', gz.length])
    expect(listing.entries.map((e) => e.path)).toEqual(['a/very/long/path.txt'])
    expect(text(listing.read('a/very/long/path.txt', MIB))).toBe('inner')
  })

  it('lists a single file as one entry named like the archive less ".gz"', () => {
    const gz = gzipSync(strToU8('plain text'))
    const listing = openArchive(gz, 'notes.log.GZ')
    expect(listing.kind).toBe('gz')
    expect(listing.entries).toEqual([{ path: 'notes.log', name: 'notes.log', dir: false, size: 10 }])
    expect(text(listing.read('notes.log', MIB))).toBe('plain text')
    expect(archiveSummary(listing)).toBe(`GZ · ${gz.length} Б → 10 Б · 1 файл`)
    expect(openArchive(gz, '.gz').entries[0].name).toBe('файл')
  })

  it('refuses a stated size above 300 MiB and a stream that does not match its stated size', () => {
    const gz = gzipSync(new Uint8Array(MIB))
    const set = (size: number) => {
      const out = gz.slice()
      new DataView(out.buffer).setUint32(out.length - 4, size, true)
      return out
    }
    expect(() => openArchive(set(350 * MIB), 'big.gz')).toThrow(TOO_BIG)
    expect(() => openArchive(set(1000), 'bomb.gz')).toThrow('не совпадает с заявленным')
    expect(() => openArchive(set(2 * MIB), 'short.gz')).toThrow('не совпадает с заявленным')
  })
})

it('refuses anything else', () => {
  expect(() => openArchive(strToU8('just text'), 'x.zip')).toThrow(NOT_ARCHIVE)
})

describe('browsing', () => {
  const entries = [
    { path: 'b', name: 'b', dir: true, size: 0 },
    { path: 'a/x10.txt', name: 'x10.txt', dir: false, size: 1 },
    { path: 'a/x9.txt', name: 'x9.txt', dir: false, size: 1 },
    { path: 'a/deep/y.txt', name: 'y.txt', dir: false, size: 1 },
    { path: 'Z.txt', name: 'Z.txt', dir: false, size: 1 },
    { path: 'ё.txt', name: 'ё.txt', dir: false, size: 1 },
  ]

  it('lists sub-folders with their file counts, then files, by a Russian numeric collator', () => {
    const top = folderContents(entries, '')
    expect(top.folders).toEqual([
      { path: 'a', name: 'a', files: 3 },
      { path: 'b', name: 'b', files: 0 },
    ])
    expect(top.files.map((e) => e.name)).toEqual(['ё.txt', 'Z.txt'])
    const a = folderContents(entries, 'a')
    expect(a.folders.map((f) => f.path)).toEqual(['a/deep'])
    expect(a.files.map((e) => e.name)).toEqual(['x9.txt', 'x10.txt'])
  })

  it.each([
    ['photos.tar.gz', 'photos'],
    ['Photos.TGZ', 'Photos'],
    ['a.b.zip', 'a.b'],
    ['x.tar', 'x'],
    ['log.gz', 'log'],
    ['.zip', 'архив'],
    ['name.rar', 'name.rar'],
  ])('names the extraction folder of %s as %s', (title, folder) => {
    expect(extractFolderName(title)).toBe(folder)
  })
})
