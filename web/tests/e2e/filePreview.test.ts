import { strToU8, zipSync } from 'fflate'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { tinyPdf } from '../support/pdf'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openTree } from './treeFixture'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const PAGES = 45

/** One second of a quiet tone: 8 kHz, 8 bits, mono. */
function wav(): number[] {
  const samples = Array.from({ length: 8000 }, (_, i) => 128 + Math.round(20 * Math.sin(i / 4)))
  const header = new DataView(new ArrayBuffer(44))
  const text = (at: number, s: string) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)))
  text(0, 'RIFF')
  header.setUint32(4, 36 + samples.length, true)
  text(8, 'WAVEfmt ')
  header.setUint32(16, 16, true)
  header.setUint16(20, 1, true)
  header.setUint16(22, 1, true)
  header.setUint32(24, 8000, true)
  header.setUint32(28, 8000, true)
  header.setUint16(32, 1, true)
  header.setUint16(34, 8, true)
  text(36, 'data')
  header.setUint32(40, samples.length, true)
  return [...new Uint8Array(header.buffer), ...samples]
}

const LOGO = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80"><rect width="120" height="80" rx="12" fill="#1d8a54"/><text x="60" y="50" font-size="28" text-anchor="middle" fill="#fff">V</text></svg>`

function fixtures() {
  const pdf = tinyPdf(Array.from({ length: PAGES }, (_, i) => (i === 6 ? 'Revenue for the quarter' : `Page ${i + 1}`)))
  const zip = zipSync({
    'Документы/': new Uint8Array(0),
    'Документы/отчёт.txt': strToU8('Итоги квартала\nВыручка выросла на 12%.\n'),
    'Документы/план.md': strToU8('# План\n\n- запуск\n- отчёт\n'),
    'картинки/logo.svg': strToU8(LOGO),
    'readme.txt': strToU8('Архив для проверки.\n'),
  })
  const code = `// Сумма по строкам таблицы.\nexport function total(rows: { sum: number }[]): number {\n  return rows.reduce((acc, r) => acc + r.sum, 0)\n}\n`
  return { pdf: [...pdf], zip: [...zip], wav: wav(), code: [...strToU8(code)] }
}

async function addFiles(page: Page, noteId: string) {
  return page.evaluate(
    async ({ noteId, data }) => {
      const v = window.__velmar!
      const db = v.fake!.db
      const canvas = new OffscreenCanvas(480, 320)
      const g = canvas.getContext('2d')!
      const sky = g.createLinearGradient(0, 0, 0, 320)
      sky.addColorStop(0, '#7fc8e8')
      sky.addColorStop(1, '#f6d9a8')
      g.fillStyle = sky
      g.fillRect(0, 0, 480, 320)
      g.fillStyle = '#2b6c4f'
      g.beginPath()
      g.moveTo(0, 320)
      g.lineTo(160, 150)
      g.lineTo(300, 260)
      g.lineTo(480, 120)
      g.lineTo(480, 320)
      g.fill()
      const png = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer())
      let clock = Date.UTC(2026, 10, 20, 9)
      const add = (name: string, mime: string, bytes: Uint8Array) => {
        const { node } = db.addFile(bytes, name, mime, noteId)
        node.created_timestamp = clock
        clock += 60_000
        node.base_ts = 1
        return node.id
      }
      const ids = {
        picture: add('Горы.png', 'image/png', png),
        pdf: add('Отчёт за квартал.pdf', 'application/pdf', Uint8Array.from(data.pdf)),
        code: add('total.ts', 'text/plain', Uint8Array.from(data.code)),
        audio: add('Запись.wav', 'audio/wav', Uint8Array.from(data.wav)),
        zip: add('Материалы.zip', 'application/zip', Uint8Array.from(data.zip)),
        docx: add('Договор.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', Uint8Array.from(data.zip)),
      }
      const fake = v.fake!
      // The storage asks for the PDF's page texts once, then reports everything indexed.
      let asked = false
      fake.handle('index_step', () => {
        const done = asked ? 6 : 5
        const pdf: [string, string] | null = asked ? null : [ids.pdf, '1:1:1']
        asked = true
        return { total: 6, done, empty: 0, waiting: 0, pdf }
      })
      fake.handle('search_file_text', ({ query }) =>
        query === 'revenue' ? [{ id: ids.pdf, loc: 7, kind: 'page', snippet: '\u0001Revenue\u0002 for the quarter' }] : [],
      )
      await (v.stores.app as { loadNodes(): Promise<void> }).loadNodes()
      return ids
    },
    { noteId, data: fixtures() },
  )
}

describe('the file preview in Chromium', () => {
  it('shows tiles with made thumbnails, a PDF at a hit page, text, a picture, audio, an archive and the card', async () => {
    const { page, errors, ids } = await openTree(browser)
    const files = await addFiles(page, ids.q1)

    await page.getByRole('button', { name: /^Файлы/ }).click()
    await page.getByRole('heading', { name: 'Файлы' }).waitFor()
    // The driver sends the PDF's page texts, read by pdf.js in its worker under the page's policy.
    await expect.poll(() => callsOf(page, 'index_put'), { timeout: 30_000 }).toHaveLength(1)
    const [put] = (await callsOf(page, 'index_put')) as { id: string; version: string; pages: string[] }[]
    expect(put.id).toBe(files.pdf)
    expect(put.pages).toHaveLength(PAGES)
    expect(put.pages[6]).toContain('Revenue for the quarter')

    await page.getByRole('radio', { name: 'Плитки' }).click()
    const tile = (id: string) => page.locator(`.tiles-view [data-id="${id}"] .file-thumb`)
    await tile(files.pdf).locator('img.made').waitFor({ timeout: 30_000 })
    await tile(files.code).locator('pre.lines', { hasText: 'export function total' }).waitFor()
    await tile(files.picture).locator('img.own').waitFor()
    await expect
      .poll(() =>
        tile(files.pdf)
          .locator('img.made')
          .evaluate((img: HTMLImageElement) => img.naturalWidth),
      )
      .toBe(420)
    const put2 = await page.evaluate(() => window.__velmar!.fake!.callsOf('thumb_put').map((c) => c.headers['x-kind']))
    expect(put2).toContain('image')
    await shoot(page, 'file-tiles-thumbs')

    await page.getByLabel('Поиск по имени и содержимому').fill('revenue')
    await page.locator('.search-list .row').first().click()
    const dialog = page.getByRole('dialog', { name: 'Просмотр: Отчёт за квартал.pdf' })
    await dialog.waitFor()
    await dialog.getByText(`стр. 7 из ${PAGES}`).waitFor({ timeout: 30_000 })
    await dialog.locator('.page[data-page="7"] canvas').waitFor({ timeout: 30_000 })
    expect(await dialog.locator('.page').count()).toBe(PAGES)
    await shoot(page, 'file-preview-pdf')

    // Page 40 stays in view through a zoom.
    const pages = dialog.locator('.pages')
    await pages.evaluate((box) => {
      const slot = box.querySelector<HTMLElement>('.page[data-page="40"]')!
      box.scrollTop = slot.offsetTop - 8
      box.dispatchEvent(new Event('scroll'))
    })
    await dialog.getByText(`стр. 40 из ${PAGES}`).waitFor()
    await dialog.getByRole('button', { name: 'Увеличить' }).click()
    await dialog.getByText('125%').waitFor()
    await pages.evaluate((box) => box.dispatchEvent(new Event('scroll')))
    const current = Number((await dialog.locator('.page-count').textContent())!.match(/стр\. (\d+)/)![1])
    expect(Math.abs(current - 40)).toBeLessThanOrEqual(1)
    await dialog.locator(`.page[data-page="${current}"] canvas`).waitFor({ timeout: 30_000 })
    await page.keyboard.press('Escape')
    await page.getByLabel('Поиск по имени и содержимому').fill('')

    const preview = page.locator('.veil [role=dialog]')
    const openTile = async (id: string) => {
      await page.locator(`.tiles-view [data-id="${id}"] .file-thumb`).click()
      await preview.waitFor()
    }
    await openTile(files.code)
    await preview.locator('pre.file-code .hljs-keyword', { hasText: 'export' }).first().waitFor()
    await shoot(page, 'file-preview-text')
    await page.keyboard.press('Escape')

    await openTile(files.picture)
    await expect.poll(() => preview.locator('img.picture').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(480)
    await page.keyboard.press('Escape')

    await openTile(files.audio)
    await preview.locator('audio[controls]').waitFor()
    await expect.poll(() => preview.locator('audio').evaluate((a: HTMLAudioElement) => a.duration)).toBeCloseTo(1, 1)
    await page.keyboard.press('Escape')

    await openTile(files.zip)
    await preview.getByText(/^ZIP · .* · 4 файла в 2 папках · сжатие/).waitFor()
    await preview.getByRole('button', { name: /Документы/ }).click()
    await preview.getByRole('button', { name: /^отчёт\.txt/ }).click()
    await preview.getByText('Выручка выросла на 12%.').waitFor()
    await shoot(page, 'file-preview-archive')
    await preview.getByRole('button', { name: '..' }).click()
    await preview.getByRole('button', { name: /картинки/ }).click()
    await preview.getByRole('button', { name: /^logo\.svg/ }).click()
    await expect.poll(() => preview.locator('img.picture').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(120)
    // A DOCX opens with the system from the list; stepping onto it shows the card.
    await preview.getByRole('button', { name: 'Предыдущий' }).click()
    await page.getByRole('dialog', { name: 'Просмотр: Договор.docx' }).waitFor()
    await preview.getByText('Встроенного просмотра для этого типа нет.').waitFor()
    await preview.getByRole('button', { name: 'Открыть в программе' }).waitFor()
    await page.keyboard.press('Escape')

    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
