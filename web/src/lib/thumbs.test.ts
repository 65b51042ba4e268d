import { strToU8, zipSync } from 'fflate'
import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake'
import type { LocalNode } from '../api'
import { ROLE } from '../api'
import {
  cachedForm,
  csvThumb,
  fb2Thumb,
  isQuickLookCandidate,
  readCachedThumb,
  resolveHref,
  textThumb,
  thumbSource,
  thumbVersion,
  zipThumb,
  type ThumbData,
} from './thumbs'

const MIB = 1024 * 1024

function file(name: string, size: number, mime = ''): LocalNode {
  return blankNode({ id: 'f1', name, role: ROLE.resource, content: name, size, metadata: { filetype: mime } })
}

describe('thumbSource', () => {
  it.each([
    ['a.pdf', 10 * MIB, 'pdf'],
    ['a.pdf', 10 * MIB + 1, null],
    ['a.docx', MIB, 'zip'],
    // Over 10 MiB a ZIP-based document gets nothing, though Quick Look could make one.
    ['a.docx', 12 * MIB, null],
    ['book.epub', MIB, 'zip'],
    ['book.fb2', MIB, 'fb2'],
    ['t.csv', 2 * MIB, 'csv'],
    ['t.tsv', 2 * MIB + 1, null],
    ['old.doc', 40 * MIB, 'native'],
    ['old.doc', 40 * MIB + 1, null],
    ['scan.tiff', MIB, 'native'],
    ['notes.md', MIB, 'text'],
    ['main.rs', 3 * MIB, null],
    ['photo.png', 9 * MIB, null],
    ['song.mp3', MIB, null],
  ])('%s of %i bytes: %s', (name, size, source) => {
    expect(thumbSource(file(name, size))).toBe(source)
  })

  it('knows Quick Look candidates by extension and size', () => {
    expect(isQuickLookCandidate(file('a.docx', MIB))).toBe(true)
    expect(isQuickLookCandidate(file('a.epub', MIB))).toBe(false)
  })

  it('versions a thumbnail by the file version and size', () => {
    expect(thumbVersion({ ...file('a.pdf', 5), updated_timestamp: 1700 })).toBe('1700:5:1')
    expect(thumbVersion({ ...file('a.pdf', 0), size: null, updated_timestamp: 1 })).toBe('1:0:1')
  })
})

describe('the cached form', () => {
  /** The bytes the storage keeps for what `thumb_put` got, as the host writes them. */
  const stored = (thumb: ThumbData | null) => {
    const { kind, mime, body } = cachedForm(thumb)
    const type = ['image', 'text', 'table', 'none'].indexOf(kind) + 1
    const mimeBytes = strToU8(mime)
    return Uint8Array.from([type, mimeBytes.length, ...mimeBytes, ...body])
  }

  it.each<[string, ThumbData | null]>([
    ['a picture', { type: 'image', bytes: new Uint8Array([1, 2, 3]), mime: 'image/jpeg' }],
    ['lines', { type: 'text', lines: ['Привет', ''] }],
    ['rows', { type: 'table', rows: [['a', 'б'], ['1']] }],
    ['none', null],
  ])('reads back %s', (_, thumb) => {
    expect(readCachedThumb(stored(thumb))).toEqual(thumb)
  })

  it.each([
    ['empty', []],
    ['one byte', [2]],
    ['an unknown type', [9, 0]],
    ['a MIME type longer than the entry', [1, 10, 65]],
    ['broken JSON', [2, 0, ...strToU8('[1,')]],
    ['JSON of the wrong shape', [3, 0, ...strToU8('["a"]')]],
  ])('misses on %s', (_, bytes) => {
    expect(readCachedThumb(Uint8Array.from(bytes))).toBeUndefined()
  })
})

describe('text and table previews', () => {
  it('keeps 14 lines of 40 characters, tabs as two spaces, from the first non-empty line', () => {
    const lines = ['', '\r', '\tfn main() {   ', 'x'.repeat(41), ...Array.from({ length: 20 }, (_, i) => `line ${i}`)]
    const thumb = textThumb(strToU8(lines.join('\n')))
    expect(thumb).toEqual({
      type: 'text',
      lines: ['  fn main() {', 'x'.repeat(39) + '…', ...Array.from({ length: 12 }, (_, i) => `line ${i}`)],
    })
    expect(textThumb(strToU8('\n \t\n\r\n'))).toBeNull()
  })

  it.each([
    [
      'semicolons',
      'a;b;c\n1;2;3',
      [
        ['a', 'b', 'c'],
        ['1', '2', '3'],
      ],
    ],
    [
      'tabs',
      'a\tb\tc,d\n1\t2',
      [
        ['a', 'b', 'c,d'],
        ['1', '2'],
      ],
    ],
    ['a tie, to the comma', 'a,b;c\n', [['a', 'b;c']]],
    [
      'quotes holding the separator and doubled quotes',
      'name,note\r\n"Иванов, И.","сказал ""да"""',
      [
        ['name', 'note'],
        ['Иванов, И.', 'сказал "да"'],
      ],
    ],
    [
      'blank rows dropped, 4 cells of 14 characters',
      'a,b,c,d,e\n , \n' + 'x'.repeat(15) + ',y',
      [
        ['a', 'b', 'c', 'd'],
        ['x'.repeat(13) + '…', 'y'],
      ],
    ],
  ])('reads CSV with %s', (_, text, rows) => {
    expect(csvThumb(strToU8(text))).toEqual({ type: 'table', rows })
  })

  it('stops after 6 rows and gives nothing for an empty table', () => {
    const thumb = csvThumb(strToU8(Array.from({ length: 10 }, (_, i) => `${i},x`).join('\n')))
    expect(thumb?.type === 'table' && thumb.rows.map((r) => r[0])).toEqual(['0', '1', '2', '3', '4', '5'])
    expect(csvThumb(strToU8(' , \n'))).toBeNull()
  })
})

describe('document pictures', () => {
  const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 1])
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47])
  const container = (path: string) =>
    strToU8(
      `<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="${path}" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    )
  const opf = (manifest: string, meta = '') =>
    strToU8(
      `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>${meta}</metadata><manifest>${manifest}</manifest></package>`,
    )

  it('takes the embedded preview in the order of names, regardless of case', () => {
    const docx = zipSync({ 'word/document.xml': strToU8('<w/>'), 'Preview.PNG': png, 'docprops/Thumbnail.JPEG': jpeg })
    expect(zipThumb(docx)).toEqual({ type: 'image', bytes: jpeg, mime: 'image/jpeg' })
    expect(zipThumb(zipSync({ 'word/document.xml': strToU8('<w/>') }))).toBeNull()
  })

  it.each([
    [
      'an EPUB 3 cover-image item',
      'OEBPS/content.opf',
      opf('<item id="c" href="images/c%20over.png" media-type="image/png" properties="cover-image"/>'),
      'OEBPS/images/c over.png',
    ],
    [
      'an EPUB 2 cover meta',
      'OEBPS/content.opf',
      opf('<item id="pic" href="pic.jpg#x" media-type="image/jpeg"/>', '<meta name="cover" content="pic"/>'),
      'OEBPS/pic.jpg',
    ],
    ['a cover href with "../"', 'OPS/text/package.opf', opf('<item id="c" href="../../art/./front.png" properties="cover-image"/>'), 'art/front.png'],
    [
      'a file named like a cover when the package names none',
      'content.opf',
      opf('<item id="x" href="a.xhtml" media-type="application/xhtml+xml" properties="cover-image"/>'),
      'img/Cover-1.JPG',
    ],
  ])('finds %s', (_, packagePath, packageBytes, coverPath) => {
    const epub = zipSync({
      mimetype: strToU8('application/epub+zip'),
      'META-INF/container.xml': container(packagePath),
      [packagePath]: packageBytes,
      [coverPath]: png,
      'img/Cover-1.JPG': jpeg,
    })
    const bytes = coverPath === 'img/Cover-1.JPG' ? jpeg : png
    expect(zipThumb(epub)).toEqual({ type: 'image', bytes, mime: coverPath.endsWith('.png') ? 'image/png' : 'image/jpeg' })
  })

  it('resolves hrefs against the package folder', () => {
    expect(resolveHref('a/b/p.opf', '../c/d.png#frag')).toBe('a/c/d.png')
    expect(resolveHref('p.opf', '../../x.png')).toBe('x.png')
    expect(resolveHref('p.opf', '%E0%A4%A')).toBeNull()
  })

  it('finds an FB2 cover under any namespace prefix', () => {
    const base64 = btoa(String.fromCharCode(...jpeg))
    const fb2 = `<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>
      <coverpage><image l:href="cover.jpg"/><image l:href="#cover.jpg"/></coverpage></title-info></description>
      <binary id="other" content-type="image/png">AAAA</binary>
      <binary content-type="image/png" id="cover.jpg">${base64.slice(0, 2)}\n  ${base64.slice(2)}</binary></FictionBook>`
    expect(fb2Thumb(strToU8(fb2))).toEqual({ type: 'image', bytes: jpeg, mime: 'image/png' })
    expect(fb2Thumb(strToU8(fb2.replace(' content-type="image/png" id=', ' id=')))).toEqual({ type: 'image', bytes: jpeg, mime: 'image/jpeg' })
    expect(fb2Thumb(strToU8('<FictionBook><coverpage><image xlink:href="#missing"/></coverpage></FictionBook>'))).toBeNull()
  })
})
