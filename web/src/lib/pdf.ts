// pdf.js, loaded on the first need and kept. The page's policy allows no evaluated code, so
// documents open with scripting evaluation off; the worker is a script of the page's own.
import type { PDFDocumentProxy, TextItem } from 'pdfjs-dist/types/src/display/api'

type PdfJs = typeof import('pdfjs-dist')

let library: Promise<PdfJs> | null = null

function pdfjs(): Promise<PdfJs> {
  library ??= Promise.all([import('pdfjs-dist'), import('./pdfWorker')]).then(([lib, worker]) => {
    lib.GlobalWorkerOptions.workerSrc = worker.PDF_WORKER_URL
    return lib
  })
  // A failed load may succeed later (a chunk that did not arrive): try again on the next need.
  library.catch(() => (library = null))
  return library
}

export type PdfDocument = PDFDocumentProxy

/** Opens a document from a copy of the bytes (pdf.js takes the buffer it is given). */
export async function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  const lib = await pdfjs()
  return lib.getDocument({ data: bytes.slice(), isEvalSupported: false, useSystemFonts: true }).promise
}

export const MAX_TEXT_PAGES = 1500
export const MAX_TEXT_CHARS = 2_000_000

/** One text per page, within the page and character budgets; null when the document cannot be read. */
export async function pdfPageTexts(bytes: Uint8Array): Promise<string[] | null> {
  let doc: PdfDocument | null = null
  try {
    doc = await openPdf(bytes)
    const pages: string[] = []
    let total = 0
    for (let n = 1; n <= Math.min(doc.numPages, MAX_TEXT_PAGES) && total < MAX_TEXT_CHARS; n++) {
      const content = await (await doc.getPage(n)).getTextContent()
      let text = ''
      for (const item of content.items) {
        const { str, hasEOL } = item as Partial<TextItem>
        if (typeof str === 'string') text += str + (hasEOL ? '\n' : ' ')
      }
      pages.push(text)
      total += text.length
    }
    return pages
  } catch {
    return null
  } finally {
    await doc?.destroy().catch(() => {})
  }
}

/** Draws a page at `scale` on a white canvas of the rounded-up size. */
export async function renderPdfPage(doc: PdfDocument, pageNumber: number, scale: number): Promise<HTMLCanvasElement> {
  const page = await doc.getPage(pageNumber)
  const viewport = page.getViewport({ scale })
  const canvas = document.createElement('canvas')
  canvas.width = Math.ceil(viewport.width)
  canvas.height = Math.ceil(viewport.height)
  const context = canvas.getContext('2d')
  if (!context) throw new Error('no 2D canvas')
  context.fillStyle = '#fff'
  context.fillRect(0, 0, canvas.width, canvas.height)
  await page.render({ canvasContext: context, viewport }).promise
  return canvas
}

/** A page's size at scale 1, in points. */
export async function pdfPageSize(doc: PdfDocument, pageNumber: number): Promise<{ w: number; h: number }> {
  const viewport = (await doc.getPage(pageNumber)).getViewport({ scale: 1 })
  return { w: viewport.width, h: viewport.height }
}
