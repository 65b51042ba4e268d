import { describe, expect, it } from 'vitest'
import { blankNode } from './fake'
import { allFiles, attachmentsFolder, childFiles, fileByAddress, fileIndex, fileLink, fileStorageInfo, isPlaceholder, noteFiles, sizeText } from './files'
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
