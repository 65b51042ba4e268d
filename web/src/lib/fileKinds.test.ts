import { describe, expect, it } from 'vitest'
import { blankNode } from '../api/fake/nodes'
import type { LocalNode } from '../api/types'
import {
  countChanges,
  duplicateIds,
  fileExtension,
  fileKind,
  fileTitle,
  fullName,
  isVagueName,
  kindLabel,
  parentNote,
  usingNotes,
  viewerKind,
} from './fileKinds'

let seq = 0
function node(fields: Partial<LocalNode> & { mime?: string; original?: string } = {}): LocalNode {
  const { mime, original, ...rest } = fields
  const metadata: Record<string, string> = {}
  if (mime !== undefined) metadata.filetype = mime
  if (original !== undefined) metadata.original_path = original
  seq++
  return blankNode({ id: `n${seq}`, name: '', role: 4, metadata, created_timestamp: seq, ...rest })
}

describe('kinds of files', () => {
  it.each([
    // name, content, mime, extension, label, kind, viewer
    ['Отчёт.PDF', null, '', 'pdf', 'PDF', 'pdf', 'pdf'],
    ['scan', null, 'application/pdf', 'pdf', 'PDF', 'pdf', 'pdf'],
    ['blob', null, '', '', 'ФАЙЛ', 'other', null],
    ['.bashrc', null, '', '', 'ФАЙЛ', 'other', null],
    ['name.', null, 'text/plain', 'txt', 'TXT', 'text', 'text'],
    ['photo.jpeg~', null, 'image/heic', '', 'HEIC', 'image', 'image'],
    ['a.verylongext', null, 'application/x-something+xml', '', 'X-SOM', 'other', null],
    ['a.верх', null, 'application/vnd.ms-excel', 'xls', 'XLS', 'excel', null],
    ['cut name', 'cut name that is long.docx', '', 'docx', 'DOCX', 'word', null],
    ['x.tar.gz', null, '', 'gz', 'GZ', 'archive', 'archive'],
    ['X.TGZ', null, '', 'tgz', 'TGZ', 'archive', 'archive'],
    ['x.rar', null, '', 'rar', 'RAR', 'archive', null],
    ['x.7z', null, '', '7z', '7Z', 'archive', null],
    ['book', null, 'application/epub+zip', 'epub', 'EPUB', 'book', null],
    ['config.yml', null, '', 'yml', 'YML', 'code', 'text'],
    ['song', null, 'audio/mpeg', '', 'MPEG', 'audio', 'audio'],
    ['clip', null, 'video/mp4', '', 'MP4', 'video', 'video'],
    ['notes', null, 'text/x-log', '', 'X-LOG', 'text', 'text'],
    ['table.csv', null, '', 'csv', 'CSV', 'excel', null],
    ['odd', null, 'nonsense', '', 'ФАЙЛ', 'other', null],
  ])('%s (%s, %s)', (name, content, mime, ext, label, kind, viewer) => {
    const file = node({ name, content, mime })
    expect([fileExtension(file), kindLabel(file), fileKind(file), viewerKind(file)]).toEqual([ext, label, kind, viewer])
  })

  it('an archive is viewed by the name it shows, not by the stored one', () => {
    // The stored name ends in ".zip" cut from a longer one; the full name is a ZIP too.
    expect(viewerKind(node({ name: 'data.zip', content: 'data.zip.part1.7z' }))).toBeNull()
    expect(viewerKind(node({ name: 'Архив', content: 'Архив за май.ZIP' }))).toBe('archive')
  })
})

describe('fileTitle', () => {
  it.each([
    ['the full name in content', { name: 'Длинное имя', content: 'Длинное имя файла.pdf' }, 'Длинное имя файла.pdf'],
    ['content trimmed', { name: 'a', content: '  ab.txt  ' }, 'ab.txt'],
    ['content not beginning with the name', { name: 'report.pdf', content: 'другое.pdf' }, 'report.pdf'],
    ['content not longer', { name: 'report.pdf', content: 'report.pdf' }, 'report.pdf'],
    ['the original path when longer still', { name: 'a', content: 'ab', original: 'abc.txt' }, 'abc.txt'],
    ['an original path elsewhere', { name: 'a.txt', original: '/home/u/a.txt' }, 'a.txt'],
    // Shown as «Счётraj.pdf» with its controls, it is a .jar.
    ['direction controls dropped', { name: 'Счёт', content: 'Счёт\u202Efdp.jar' }, 'Счётfdp.jar'],
    ['every direction control', { name: '\u202A\u202B\u202C\u202D\u202Ea\u2066\u2067\u2068\u2069.txt' }, 'a.txt'],
    ['a plain right-to-left mark stays', { name: 'שלום\u200F.txt' }, 'שלום\u200F.txt'],
  ])('%s', (_label, fields, title) => {
    expect(fileTitle(node(fields))).toBe(title)
  })

  it('the full name and its extension are read without direction controls', () => {
    const file = node({ name: 'Счёт', content: 'Счёт\u202Efdp.jar' })
    expect([fullName(file), fileExtension(file)]).toEqual(['Счётfdp.jar', 'jar'])
  })
})

describe('vague names', () => {
  it.each([
    ['IMG_2041.JPG', true],
    ['Screenshot 2024-05-01 at 10.22.13.png', true],
    ['Снимок экрана 2024-05-01 в 10.22.13.png', true],
    ['без названия (3).docx', true],
    ['0123456789abcdef0123456789abcdef.bin', true],
    ['deadbeef0123-ab_12.png', true],
    ['IMG-20240501-WA0007.jpg', true],
    ['DSCN0042.JPG', true],
    ['WhatsApp Image 2024-05-01 at 10.22.13.jpeg', true],
    ['2024-05-01 (2).png', true],
    ['.png', false], // a leading dot is no extension
    ['   ', true],
    ['Отчёт за май.pdf', false],
    ['IMG of the lake.jpg', false],
    ['deadbeef012.png', false],
    ['Photo of mum.png', false],
    ['quarterly-report-2024.pdf', false],
  ])('%s → %s', (name, vague) => {
    expect(isVagueName(name)).toBe(vague)
  })

  it.each([
    // Generated-looking runs: 20 characters at least, 6 changes, and 2 digits or 0.4 changes a character.
    ['Zx9Kq2Lm7Np4Rs6Tv8Wy', true], // a made-up token: 10 changes, 5 digits
    ['Zx9Kq2Lm7Np4Rs6Tv8W', false], // the same cut to 19 characters
    ['Ab+Cd=Ef-Gh_Ij+Kl=Mn', false], // 7 changes but no digits and 0.35 a character
    ['aBcDeFgHiJkLmnopqrst', false], // 6 changes, no digits, 0.3
    ['aBaBaBaBaBaBaBaBxxxx', true], // 8 changes in 20: 0.4
    ['aBaBaBaBaBaBaBxxxxxx', false], // 7 changes in 20, no digits
    ['aBaBaBaBaBxxxxxxxx11', true], // 5 case changes and "x1": 6, with 2 digits
    ['aBaBaBaBxxxxxxxxxx11', false], // 5 changes only
    ['aBaBaBaBaBaBxxxxxxx1', false], // 7 changes, 1 digit, 0.35
    ['Zx9Kq2Lm7Np4 Rs6Tv8Wy', false], // a space breaks the run
  ])('%s', (stem, vague) => {
    expect(isVagueName(stem)).toBe(vague)
  })

  it.each([
    ['aB', 1],
    ['aBc', 1], // "Bc" overlaps the counted "aB"
    ['aBcD', 2],
    ['a1b2', 2],
    ['1a', 1],
    ['a_B', 0],
    ['ABCD', 0],
  ])('changes in %s: %i', (text, n) => {
    expect(countChanges(text)).toBe(n)
  })
})

describe('duplicates', () => {
  it('match on the lower-cased full name and the size', () => {
    const a = node({ name: 'a.png', size: 10 })
    const b = node({ name: 'A.PNG', size: 10 })
    const c = node({ name: 'a.png', size: 11 })
    const d = node({ name: 'short', content: 'Short name.txt', size: null })
    const e = node({ name: 'other', content: 'short NAME.TXT', size: 0 })
    const f = node({ name: 'short', content: 'another.txt', size: 0 })
    expect([...duplicateIds([a, b, c, d, e, f])].sort()).toEqual([a.id, b.id, d.id, e.id].sort())
  })
})

describe('the parent note', () => {
  const folder = node({ role: 2, name: 'Папка' })
  const older = node({ role: 3, name: 'Старая', created_timestamp: 1 })
  const newer = node({ role: 3, name: 'Новая', created_timestamp: 5 })
  const twin = node({ role: 3, name: 'Та же минута', created_timestamp: 5, id: 'a-first' })
  const nodes = new Map([folder, older, newer, twin].map((n) => [n.id, n]))

  it('orders the using notes by creation, then id, and drops missing ones', () => {
    const file = node({ parent_id: folder.id })
    const usage = { [file.id]: [newer.id, 'gone', older.id, twin.id] }
    expect(usingNotes(file, usage, nodes).map((n) => n.name)).toEqual(['Старая', 'Та же минута', 'Новая'])
    expect(usingNotes(node(), usage, nodes)).toEqual([])
  })

  it.each([
    ['the parent when it uses the file', newer.id, [older.id, newer.id], 'Новая'],
    ['else the first using note', folder.id, [newer.id, older.id], 'Старая'],
    ['else the parent of any role', folder.id, [], 'Папка'],
    ['else none', null, [], null],
    ['a missing parent counts as none', 'gone', [], null],
  ])('%s', (_label, parentId, users, name) => {
    const file = node({ parent_id: parentId })
    const notes = usingNotes(file, { [file.id]: users }, nodes)
    expect(parentNote(file, notes, nodes)?.name ?? null).toBe(name)
  })
})
