import { strToU8, zipSync } from 'fflate'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeHost, NodeDb } from '../api/fake'
import type { LocalNode } from '../api'

let fake: FakeHost
let db: NodeDb

const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'

/** fflate makes its arrays in another realm than the fake's: copy them into this one. */
function add(name: string, bytes: Uint8Array | string, mime = 'text/plain'): LocalNode {
  return db.addFile(Uint8Array.from(typeof bytes === 'string' ? strToU8(bytes) : bytes), name, mime, null).node
}

// jsdom's encoder answers arrays of Node's realm, which the command layer refuses as bytes.
const NodeEncoder = TextEncoder
class RealmEncoder extends NodeEncoder {
  override encode(text?: string) {
    return Uint8Array.from(super.encode(text))
  }
}
vi.stubGlobal('TextEncoder', RealmEncoder)

/** A fresh page on the same host: the thumbnail module's promises start empty. */
async function page() {
  vi.resetModules()
  ;(await import('../api/bridge')).useBridge(fake)
  return import('./thumbs')
}

beforeEach(async () => {
  vi.resetModules()
  fake = (await import('../api/fake')).installFakeHost()
  db = fake.signIn()
  URL.createObjectURL = vi.fn(() => 'blob:thumb')
})
afterEach(async () => {
  ;(await import('../api/bridge')).useBridge(null)
})

describe('thumbFor', () => {
  it('makes a text thumbnail once per version, caches it, and reads the cache on the next page load', async () => {
    const file = add('notes.md', '# Заголовок\n\ntext')
    const { thumbFor } = await page()
    const first = thumbFor(file)
    expect(thumbFor(file)).toBe(first)
    expect(await first).toEqual({ type: 'text', lines: ['# Заголовок', '', 'text'] })
    expect(fake.callsOf('thumb_get')).toHaveLength(1)
    expect(fake.callsOf('thumb_put')[0].headers).toMatchObject({ 'x-kind': 'text', 'x-version': `${file.updated_timestamp}%3A${file.size}%3A1` })
    const again = await page()
    expect(await again.thumbFor(file)).toEqual({ type: 'text', lines: ['# Заголовок', '', 'text'] })
    expect(fake.callsOf('file_data')).toHaveLength(1)
    // A new version on the server is made anew; the old version's entry is not used.
    fake.handle('file_data', () => Uint8Array.from(strToU8('changed')))
    expect(await again.thumbFor({ ...file, updated_timestamp: file.updated_timestamp + 1 })).toEqual({ type: 'text', lines: ['changed'] })
  })

  it('stores "none" for a file that yields nothing, but not for a Quick Look candidate', async () => {
    const empty = add('blank.txt', '\n\n')
    const doc = add('old.docx', zipSync({ 'word/document.xml': strToU8('<w/>') }), DOCX)
    const { thumbFor } = await page()
    expect(await thumbFor(empty)).toBeNull()
    expect(await thumbFor(doc)).toBeNull()
    expect(fake.callsOf('file_native_thumb').map((c) => c.args)).toEqual([{ id: doc.id }])
    expect(fake.callsOf('thumb_put').map((c) => [c.headers['x-id'], c.headers['x-kind']])).toEqual([[empty.id, 'none']])
    const again = await page()
    expect(await again.thumbFor(empty)).toBeNull()
    expect(await again.thumbFor(doc)).toBeNull()
    expect(fake.callsOf('file_native_thumb')).toHaveLength(2)
  })

  it('takes an embedded document preview without Quick Look, and Quick Look for a native source', async () => {
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0])
    const doc = add('report.docx', zipSync({ 'docProps/thumbnail.jpeg': jpeg }), DOCX)
    const tiff = add('scan.tiff', new Uint8Array([0x49, 0x49, 0x2a, 0]), 'image/tiff')
    fake.handle('file_native_thumb', () => new Uint8Array([0x89, 0x50]))
    const { thumbFor } = await page()
    expect(await thumbFor(doc)).toEqual({ type: 'image', url: 'blob:thumb', bytes: jpeg, mime: 'image/jpeg' })
    expect(await thumbFor(tiff)).toMatchObject({ type: 'image', mime: 'image/png' })
    expect(fake.callsOf('file_native_thumb').map((c) => c.args)).toEqual([{ id: tiff.id }])
    expect(fake.callsOf('thumb_put').map((c) => [c.headers['x-kind'], c.headers['x-mime']])).toEqual([
      ['image', 'image/jpeg'],
      ['image', 'image/png'],
    ])
  })

  it('makes at most two at once, the others waiting in order of arrival', async () => {
    const files = ['a', 'b', 'c', 'd'].map((n) => add(`${n}.txt`, n))
    const release = new Map<string, () => void>()
    fake.handle('file_data', ({ id }) => new Promise((done) => release.set(id, () => done(db.fileData(id)))))
    const { thumbFor } = await page()
    const thumbs = files.map((f) => thumbFor(f))
    await vi.waitFor(() => expect(fake.callsOf('file_data')).toHaveLength(2))
    // The fake host answers within the same task: a task after it finds every request as far as it goes.
    await new Promise((r) => setTimeout(r, 0))
    expect(fake.callsOf('file_data')).toHaveLength(2)
    release.get(files[1].id)!()
    await vi.waitFor(() => expect(fake.callsOf('file_data')).toHaveLength(3))
    expect(fake.callsOf('file_data').map((c) => (c.args as { id: string }).id)).toEqual([files[0].id, files[1].id, files[2].id])
    for (const f of files) await vi.waitFor(() => release.get(f.id)!())
    expect((await Promise.all(thumbs)).map((t) => t?.type === 'text' && t.lines[0])).toEqual(['a', 'b', 'c', 'd'])
  })

  it('shows the badge when the chain fails, and treats a failed cache read as a miss', async () => {
    const file = add('x.txt', 'x')
    fake.fail('thumb_get', 'disk I/O error', 1)
    fake.fail('file_data', 'the file x.txt is not on this computer', 1)
    const { thumbFor } = await page()
    expect(await thumbFor(file)).toBeNull()
    expect(fake.callsOf('file_data')).toHaveLength(1)
  })
})
