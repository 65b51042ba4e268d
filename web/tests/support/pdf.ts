// A small PDF made by the test: one line of Latin text per page in a standard font, and pages of
// chosen sizes, so that text extraction and page measuring have something real to read.

export interface PageSpec {
  text: string
  /** Width and height in points; A4 portrait when absent. */
  size?: [number, number]
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)

export function tinyPdf(pages: readonly (string | PageSpec)[]): Uint8Array {
  const specs = pages.map((p) => (typeof p === 'string' ? { text: p } : p))
  const objects: string[] = []
  const pageIds = specs.map((_, i) => 4 + i * 2)
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>'
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${specs.length} >>`
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
  specs.forEach((spec, i) => {
    const [w, h] = spec.size ?? [595, 842]
    const escaped = spec.text.replace(/[\\()]/g, (c) => '\\' + c)
    const stream = `BT /F1 24 Tf 40 ${h - 80} Td (${escaped}) Tj ET`
    objects[pageIds[i]] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${pageIds[i] + 1} 0 R >>`
    objects[pageIds[i] + 1] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`
  })
  let out = '%PDF-1.4\n'
  const offsets: number[] = []
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = out.length
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`
  }
  const xref = out.length
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`
  for (let id = 1; id < objects.length; id++) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return latin1(out)
}
