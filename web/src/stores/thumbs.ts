// Thumbnails of the files view: read from the storage's cache, else made (in the page, or by the
// system's thumbnailer) at most two at a time, then cached. Each file version is asked once per
// page load; its promise and picture address live as long as the page.
import { api } from '../api'
import type { LocalNode } from '../api'
import { openPdf, renderPdfPage } from '../lib/pdf'
import {
  cachedForm,
  csvThumb,
  fb2Thumb,
  isQuickLookCandidate,
  readCachedThumb,
  textThumb,
  thumbSource,
  thumbVersion,
  zipThumb,
  type ThumbData,
} from '../lib/thumbs'

export type Thumb = { type: 'image'; url: string; bytes: Uint8Array; mime: string } | { type: 'text'; lines: string[] } | { type: 'table'; rows: string[][] }

const MAKERS = 2
const PDF_WIDTH = 420
const JPEG_QUALITY = 0.82

const requests = new Map<string, Promise<Thumb | null>>()
const waiting: (() => void)[] = []
let making = 0

/** Runs `job` once fewer than two makers are busy, in order of arrival. */
async function limited<T>(job: () => Promise<T>): Promise<T> {
  if (making >= MAKERS) await new Promise<void>((go) => waiting.push(go))
  else making++
  try {
    return await job()
  } finally {
    const next = waiting.shift()
    if (next) next()
    else making--
  }
}

function shown(thumb: ThumbData | null): Thumb | null {
  if (!thumb || thumb.type !== 'image') return thumb
  const url = URL.createObjectURL(new Blob([thumb.bytes as BlobPart], { type: thumb.mime }))
  return { ...thumb, url }
}

async function pdfThumb(bytes: Uint8Array): Promise<ThumbData | null> {
  const doc = await openPdf(bytes)
  try {
    const page = await doc.getPage(1)
    const scale = Math.min(2, PDF_WIDTH / page.getViewport({ scale: 1 }).width)
    const canvas = await renderPdfPage(doc, 1, scale)
    const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, 'image/jpeg', JPEG_QUALITY))
    return blob ? { type: 'image', bytes: new Uint8Array(await blob.arrayBuffer()), mime: 'image/jpeg' } : null
  } finally {
    await doc.destroy().catch(() => {})
  }
}

const IN_PAGE = {
  pdf: pdfThumb,
  zip: async (bytes: Uint8Array) => zipThumb(bytes),
  fb2: async (bytes: Uint8Array) => fb2Thumb(bytes),
  csv: async (bytes: Uint8Array) => csvThumb(bytes),
  text: async (bytes: Uint8Array) => textThumb(bytes),
}

async function nativeThumb(file: LocalNode): Promise<ThumbData | null> {
  if (!isQuickLookCandidate(file)) return null
  const bytes = await api.fileNativeThumb(file.id)
  return bytes.length > 0 ? { type: 'image', bytes, mime: 'image/png' } : null
}

async function make(file: LocalNode): Promise<ThumbData | null> {
  const source = thumbSource(file)
  if (source === null) return null
  if (source === 'native') return nativeThumb(file)
  const made = await IN_PAGE[source](await api.fileData(file.id)).catch(() => null)
  return made ?? nativeThumb(file)
}

async function load(file: LocalNode): Promise<Thumb | null> {
  const version = thumbVersion(file)
  const cached = await api.thumbGet(file.id, version).then(readCachedThumb, () => undefined)
  if (cached !== undefined) return shown(cached)
  const made = await limited(() => make(file))
  // A Quick Look candidate without a picture is asked again on the next page load.
  if (made || !isQuickLookCandidate(file)) {
    const { kind, mime, body } = cachedForm(made)
    await api.thumbPut(file.id, version, kind, mime, body).catch(() => {})
  }
  return shown(made)
}

/** The thumbnail of the file's current version, or null for the badge. */
export function thumbFor(file: LocalNode): Promise<Thumb | null> {
  const key = `${file.id}:${file.updated_timestamp}`
  let request = requests.get(key)
  if (!request) {
    request = load(file).catch(() => null)
    requests.set(key, request)
  }
  return request
}
