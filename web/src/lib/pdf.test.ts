import { describe, expect, it, vi } from 'vitest'
import { tinyPdf } from '../../tests/support/pdf'

// Node runs pdf.js through its legacy build, with the worker in the same thread.
vi.mock('pdfjs-dist', async () => {
  const lib = await import('pdfjs-dist/legacy/build/pdf.mjs')
  // @ts-expect-error: the worker module ships without types
  ;(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import('pdfjs-dist/legacy/build/pdf.worker.mjs')
  return lib
})
vi.mock('./pdfWorker', () => ({ PDF_WORKER_URL: 'pdf.worker.mjs' }))

const { openPdf, pdfPageSize, pdfPageTexts } = await import('./pdf')

describe('PDF page texts', () => {
  it('gives one text per page, lines ended by a line break', async () => {
    const pages = await pdfPageTexts(tinyPdf(['Hello page one', '', 'Third (page)']))
    expect(pages).toHaveLength(3)
    expect(pages![0]).toMatch(/^Hello page one\s$/)
    expect(pages![1]).toBe('')
    expect(pages![2]).toMatch(/^Third \(page\)\s$/)
  })

  it('answers null for bytes that are no PDF', async () => {
    expect(await pdfPageTexts(new TextEncoder().encode('not a pdf'))).toBeNull()
  })

  it('measures pages at scale 1 and leaves the caller its bytes', async () => {
    const bytes = tinyPdf([{ text: 'a', size: [300, 400] }, 'b'])
    const doc = await openPdf(bytes)
    expect(await pdfPageSize(doc, 1)).toEqual({ w: 300, h: 400 })
    expect(await pdfPageSize(doc, 2)).toEqual({ w: 595, h: 842 })
    await doc.destroy()
    expect(bytes.length).toBeGreaterThan(0)
  })
})
