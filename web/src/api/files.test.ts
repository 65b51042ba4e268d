import { describe, expect, it } from 'vitest'
import { blankNode } from './fake'
import {
  allFiles,
  attachmentsFolder,
  childFiles,
  fileByAddress,
  fileIndex,
  fileLink,
  fileStorageInfo,
  isPlaceholder,
  linkedFiles,
  noteFiles,
  sizeText,
} from './files'
import { isPictureType, PLACEHOLDER_ORIGIN } from './constants'
import type { LocalNode } from './types'

let clock = 1000
function file(id: string, fields: Partial<LocalNode> = {}): LocalNode {
  return blankNode({ id, name: `${id}.png`, role: 4, user_id: 'u1', created_timestamp: clock++, ...fields })
}
function note(id: string, fields: Partial<LocalNode> = {}): LocalNode {
  return blankNode({ id, name: id, role: 3, user_id: 'u1', created_timestamp: clock++, ...fields })
}

describe('fileStorageInfo', () => {
  it.each([
    [{ metadata: { filetype: 'image/png', transformed_path: 'a-1.png' }, content_compiled: 'c.png' }, 'image/png', 'a-1.png'],
    [{ metadata: { filetype: 7, transformed_path: '' }, content_compiled: 'c.png' }, '', 'c.png'],
    [{ metadata: null, content_compiled: null }, '', null],
    [{ metadata: ['filetype'], content_compiled: '' }, '', null],
  ])('%j', (fields, mime, stored) => {
    expect(fileStorageInfo(file('f', fields as Partial<LocalNode>))).toEqual({ mime, stored })
  })
})

describe('fileLink', () => {
  it.each([
    ['photo.png', true, '![photo.png](https://x/a)'],
    ['a [b] \\c', false, '[a \\[b\\] \\\\c](https://x/a)'],
    ['  many\n\t spaces  ', false, '[many spaces](https://x/a)'],
    [' [ ] ', false, '[\\[ \\]](https://x/a)'],
    ['   ', true, '![file](https://x/a)'],
    ['', false, '[file](https://x/a)'],
  ])('%j', (name, picture, link) => {
    expect(fileLink(name, 'https://x/a', picture)).toBe(link)
  })
})

describe('sizeText', () => {
  it.each([
    [undefined, '0 Б'],
    [0, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '2 КБ'],
    [1024 * 1024 - 1, '1024 КБ'],
    [1024 * 1024, '1,0 МБ'],
    [1.25 * 1024 * 1024, '1,3 МБ'],
    [20_000_000, '19,1 МБ'],
    [1024 ** 3, '1 ГБ'],
    [2.5 * 1024 ** 3, '2,5 ГБ'],
  ])('%s bytes', (bytes, text) => {
    expect(sizeText(bytes as number | undefined)).toBe(text)
  })
})

describe('fileByAddress', () => {
  const photo = file('f1', { metadata: { transformed_path: 'Снимок 1.png' } })
  const gone = file('f2', { deleted: true, content_compiled: 'gone.png' })
  const other = file('f3', { user_id: 'u2', content_compiled: 'a.png' })
  const index = fileIndex([photo, gone, other, note('n1')])

  it.each([
    [`${PLACEHOLDER_ORIGIN}f1`, 'f1'],
    [`${PLACEHOLDER_ORIGIN}f1?w=2`, 'f1'],
    [`${PLACEHOLDER_ORIGIN}f1#frag`, 'f1'],
    [`${PLACEHOLDER_ORIGIN}f2`, null],
    ['https://files.example/u1/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%201.png', 'f1'],
    ['HTTP://files.example/base/u2/a.png?x=1', 'f3'],
    ['https://files.example//u2//a.png/', 'f3'],
    ['https://files.example/a.png', null],
    ['https://files.example/u1/gone.png', null],
    ['https://files.example/u1/%E0%A4%A.png', null],
    ['ftp://files.example/u2/a.png', null],
    ['not an address', null],
    ['', null],
  ])('%s', (address, id) => {
    expect(fileByAddress(index, address)?.id ?? null).toBe(id)
  })

  it('tells placeholder addresses apart', () => {
    expect(isPlaceholder(`${PLACEHOLDER_ORIGIN}x`)).toBe(true)
    expect(isPlaceholder('https://velmar-f.invalid')).toBe(false)
    expect(PLACEHOLDER_ORIGIN).toHaveLength(25)
  })
})

describe('files a text links to', () => {
  const index = fileIndex([
    file('f-a', { user_id: 'u2', content_compiled: 'a.png' }),
    file('f-ru', { metadata: { transformed_path: 'Снимок 1.png' } }),
    file('f-marks', { content_compiled: 'b`{}.png' }),
    file('f-replaced', { user_id: 'u2', content_compiled: 'c\ufffd.png' }),
  ])
  const holder = note('n-links')
  // Each address alone, held to what parsing it as a URL finds.
  const found = (address: string) => linkedFiles([], holder, index, address).map((n) => n.id)
  const parsed = (address: string) => [fileByAddress(index, address)?.id].filter((id) => id !== undefined)

  it.each([
    ['https://h/u2/a.png', ['f-a']],
    ['https://h/u1/%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%201.png?w=1', ['f-ru']],
    ['https://h/u1/b`{}.png', ['f-marks']],
    ['https://h/u2/c\ud800.png', ['f-replaced']],
    ['https://h/u2/a.png/x/..', ['f-a']],
    ['https://h/u2/a.png/x/.%2E', ['f-a']],
    ['https://h/u2\\a.png', ['f-a']],
    ['https://h/u2/a.png\x01', ['f-a']],
    ['https:///u2/a.png', []],
    ['https://h:99999/u2/a.png', []],
    ['https://[h/u2/a.png', []],
    ['https://h?/u2/a.png', []],
    ['https://h/u1/%E0%A4%A.png', []],
  ])('%j', (address, ids) => {
    expect(parsed(address)).toEqual(ids)
    expect(found(address)).toEqual(ids)
  })

  it('finds what parsing finds for any mix of the parts that parsing reads otherwise', () => {
    const parts = [
      '/',
      '//',
      'u2',
      'a.png',
      'c\ud800.png',
      '.',
      '..',
      '%2e',
      '%2E.',
      '\\',
      '?',
      '#',
      ':99999',
      ':8',
      '@',
      '[',
      '%',
      '%D0',
      '%A1',
      '\x01',
      '\x7f',
      'x',
    ]
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31
    for (let i = 0; i < 5000; i++) {
      let address = next() < 0.5 ? 'https://h' : 'HTTP://'
      for (let n = 1 + Math.floor(next() * 7); n > 0; n--) address += parts[Math.floor(next() * parts.length)]
      expect(found(address), address).toEqual(parsed(address))
    }
  })

  it('lists a file once however many addresses name it', () => {
    const text = ['https://h/u2/a.png', 'https://other/base/u2/a.png', 'https://h/u2/c%EF%BF%BD.png', 'https://h/u2/a.png'].join(' ')
    expect(linkedFiles([], holder, index, text).map((n) => n.id)).toEqual(['f-a', 'f-replaced'])
  })
})

describe('node lookups', () => {
  const folder = blankNode({ id: 'c1', name: ' Attachments ', role: 2 })
  const attNote = note('n-att', { name: 'attachments' })
  const n1 = note('n1')
  const child2 = file('f-child2', { parent_id: 'n1', created_timestamp: 50 })
  const child1 = file('f-child1', { parent_id: 'n1', created_timestamp: 10 })
  const linked = file('f-linked', { content_compiled: 'l.png' })
  const inHtml = file('f-html', { content_compiled: 'h.png' })
  const removed = file('f-removed', { parent_id: 'n1', deleted: true })
  n1.content = `see ${PLACEHOLDER_ORIGIN}f-child1) and (https://s/u1/l.png) and "${PLACEHOLDER_ORIGIN}missing"`
  n1.content_compiled = `<img src="https://s/u1/h.png"><a href='${PLACEHOLDER_ORIGIN}f-linked'>`
  const nodes = [folder, attNote, n1, child2, child1, linked, inHtml, removed]

  it('lists a note its own files first, then linked ones, each once', () => {
    expect(noteFiles(nodes, 'n1').map((n) => n.id)).toEqual(['f-child1', 'f-child2', 'f-linked', 'f-html'])
  })

  it('reads the given text in place of the stored content', () => {
    // The stored HTML is still read: it links the picture first, then the placeholder.
    expect(noteFiles(nodes, 'n1', 'nothing linked').map((n) => n.id)).toEqual(['f-child1', 'f-child2', 'f-html', 'f-linked'])
    expect(noteFiles(nodes, 'n1', `only ${PLACEHOLDER_ORIGIN}f-html]`).map((n) => n.id)).toEqual(['f-child1', 'f-child2', 'f-html', 'f-linked'])
  })

  it('gives only the child files of a note that is not in the list', () => {
    expect(noteFiles([child1, linked], 'n1').map((n) => n.id)).toEqual(['f-child1'])
  })

  it('finds the attachments folder, preferring a note', () => {
    expect(attachmentsFolder(nodes)?.id).toBe('n-att')
    expect(attachmentsFolder([folder, n1])?.id).toBe('c1')
    expect(attachmentsFolder([n1, file('attachments')])).toBeNull()
  })

  it('orders child files oldest first and all files newest first', () => {
    expect(childFiles(nodes, 'n1').map((n) => n.id)).toEqual(['f-child1', 'f-child2'])
    expect(allFiles(nodes).map((n) => n.id)).toEqual(['f-html', 'f-linked', 'f-child2', 'f-child1'])
  })
})

describe('isPictureType', () => {
  it.each([
    ['image/png', true],
    ['IMAGE/JPEG', true],
    ['image/jpg', true],
    ['image/svg+xml', true],
    ['image/tiff', false],
    ['', false],
    [null, false],
  ])('%s', (mime, picture) => expect(isPictureType(mime)).toBe(picture))
})
