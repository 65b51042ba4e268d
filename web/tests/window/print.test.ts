// A note saved as PDF from the tree menu in the real window, in the dark theme: the host prints
// the print view to a file, and poppler reads the file back as a user's PDF viewer would.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { hostAllowsAutomation, inPage, SCREENSHOTS, suiteWindow } from './harness'

const RED = [208, 32, 26]

/** The colours of a PPM picture from pdftoppm: [r, g, b] at a point. */
function readPpm(file: string) {
  const data = readFileSync(file)
  const header = data.subarray(0, 64).toString('latin1').split(/\s+/)
  const [width, height] = [Number(header[1]), Number(header[2])]
  const start = header.slice(0, 4).join(' ').length + 1
  const at = (x: number, y: number) => [...data.subarray(start + (y * width + x) * 3, start + (y * width + x) * 3 + 3)]
  return { width, height, at }
}

describe.runIf(hostAllowsAutomation())('a note saved as PDF in the desktop window', () => {
  const suite = suiteWindow()

  it('holds the title, the meta line, the picture and the drawn diagram on white paper, and no interface text', async () => {
    const { window } = suite.app
    const folder = join(suite.home.dir, 'Мои отчёты')
    await mkdir(folder)
    const pdf = join(folder, 'Отчёт о коте.pdf')
    // Longer than the wait for the saved file below.
    await window.setTimeout({ script: 150_000 })
    const meta = await inPage<string>(
      window,
      `const [pdf, red] = args
      const v = window.__velmar
      const { app } = v.stores
      await enterLocal('Проверка')
      const canvas = document.createElement('canvas')
      canvas.width = 240
      canvas.height = 160
      const paint = canvas.getContext('2d')
      paint.fillStyle = 'rgb(' + red.join(',') + ')'
      paint.fillRect(0, 0, 240, 160)
      const png = await new Promise((done) => canvas.toBlob(done, 'image/png'))
      const picture = await v.api.addFile(new Uint8Array(await png.arrayBuffer()), 'Кот на окне.png', 'image/png', null)
      const note = await app.createAndOpen(3, null)
      await app.renameNode(note.id, 'Отчёт о коте')
      await v.api.updateNode(app.resolveId(note.id), {
        tags: 'кот,дом',
        content: '## Кот и окно\\n\\nКот сидит на подоконнике.\\n\\n![кот](' + picture.url + ')\\n\\n' +
          '\`\`\`mermaid\\nflowchart LR\\n  A[Маяк] --> B[Бухта]\\n\`\`\`\\n',
      })
      await app.loadNodes()
      await window.__VELMAR__.invoke('test_set_dark', { dark: true })
      await window.__VELMAR__.invoke('test_dialog_answer', { answer: pdf })
      const id = app.resolveId(note.id)
      const row = document.querySelector('[data-node-id="' + id + '"]')
      const box = row.getBoundingClientRect()
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }))
      await until(() => document.querySelector('[role=menu]'), 'the menu')
      const item = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes('Экспорт в PDF'))
      item.click()
      // Read while it is shown: once the file is saved the print view is emptied.
      const shown = await until(() => document.querySelector('.print-meta')?.textContent, 'the print view')
      await until(() => document.body.textContent.includes('Сохранено: Отчёт о коте.pdf'), 'the saved PDF', 120000)
      if (!matchMedia('(prefers-color-scheme: dark)').matches) throw new Error('the page is not dark')
      if (document.querySelector('.print-meta')) throw new Error('the print view stayed after printing')
      return shown`,
      pdf,
      RED,
    )
    expect(meta).toMatch(/^#кот #дом · Изменено \d{1,2} [а-я]+ \d{4}/)
    expect(existsSync(pdf)).toBe(true)

    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ')
    expect(text).toContain('Отчёт о коте')
    expect(text).toContain(meta)
    expect(text).toContain('Кот и окно')
    // The diagram is drawn, as in the editor, not printed as its source.
    expect(text).toMatch(/Маяк.*Бухта/)
    expect(text).not.toContain('flowchart')
    for (const ui of ['Новая заметка', 'Поиск', 'Дашборд', 'Экспорт в PDF']) expect(text).not.toContain(ui)

    execFileSync('pdftoppm', ['-r', '40', '-f', '1', '-l', '1', pdf, join(folder, 'page')])
    // The first page as a picture beside the window's screenshots, for a look by eye.
    await mkdir(SCREENSHOTS, { recursive: true })
    execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', '-f', '1', '-l', '1', pdf, join(SCREENSHOTS, 'print-pdf')])
    const page = readPpm(join(folder, 'page-1.ppm'))
    // White paper at the corners and the margins, whatever the window's theme.
    for (const [x, y] of [
      [2, 2],
      [page.width - 3, page.height - 3],
      [Math.floor(page.width / 2), page.height - 10],
    ])
      expect(page.at(x, y), `paper at ${x},${y}`).toEqual([255, 255, 255])
    // Nothing is printed in the paper's margins (16 mm above, 15 mm at the sides: 25 and 23 dots).
    const dots = (mm: number) => Math.floor((mm / 25.4) * 40) - 2
    const inked: string[] = []
    for (let y = 0; y < page.height; y++)
      for (let x = 0; x < page.width; x++) {
        const margin = y < dots(16) || y >= page.height - dots(16) || x < dots(15) || x >= page.width - dots(15)
        if (margin && page.at(x, y).some((c) => c < 240)) inked.push(`${x},${y}`)
      }
    expect(inked.slice(0, 5)).toEqual([])
    let red = 0
    for (let y = 0; y < page.height; y += 2)
      for (let x = 0; x < page.width; x += 2) {
        const [r, g, b] = page.at(x, y)
        if (Math.abs(r - RED[0]) < 24 && Math.abs(g - RED[1]) < 24 && Math.abs(b - RED[2]) < 24) red++
      }
    // The picture is printed (at 40 dpi a 240 × 160 picture covers some hundreds of sampled points).
    expect(red).toBeGreaterThan(100)
  })
})
