// Files in the real window, in the local storage: a PDF printed by the host itself and a large SVG
// are uploaded, the index driver reads the PDF through pdf.js under the page's policy, the search
// opens it at the hit's page; a ZIP with CP866 names lists Cyrillic and "Извлечь всё" writes into
// its own folder only; after a reload the tiles show the cached PDF thumbnail and the system's
// picture of the SVG.
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { strToU8, zipSync } from 'fflate'
import { describe, expect, it } from 'vitest'
import { hostAllowsAutomation, inPage, screenshot, suiteWindow } from './harness'

const WORD = 'калибровка'

// The storage takes no TIFF, so the system's thumbnailer is shown on an SVG above the 8 MiB up to
// which a tile shows a picture itself.
function bigSvg(): Uint8Array {
  const drawing =
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="160" height="60" fill="#28a050"/><rect y="60" width="160" height="60" fill="#1e5ac8"/>'
  return strToU8(`${drawing}<!-- ${'x'.repeat(9 * 1024 * 1024)} --></svg>`)
}

/** Replaces every occurrence of `from` by `to` (of the same length). */
function patch(bytes: Uint8Array, from: Uint8Array, to: Uint8Array): Uint8Array {
  const out = bytes.slice()
  for (let i = 0; i + from.length <= out.length; i++) if (from.every((b, k) => out[i + k] === b)) out.set(to, i)
  return out
}

/** "Привет.txt" and "Отчёт/план.txt" named in CP866 without the UTF-8 flag, and a "../x.txt". */
function cp866Zip(): Uint8Array {
  const zip = zipSync({ 'AAAAAA.txt': strToU8('привет'), 'BBBBB/CCCC.txt': strToU8('план'), '../x.txt': strToU8('наружу') }, { level: 0 })
  const privet = [0x8f, 0xe0, 0xa8, 0xa2, 0xa5, 0xe2]
  const report = [0x8e, 0xe2, 0xe7, 0xf1, 0xe2]
  const plan = [0xaf, 0xab, 0xa0, 0xad]
  return patch(patch(patch(zip, strToU8('AAAAAA'), Uint8Array.from(privet)), strToU8('BBBBB'), Uint8Array.from(report)), strToU8('CCCC'), Uint8Array.from(plan))
}

const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64')

const STORES = `const v = window.__velmar
  const { app } = v.stores`

describe.runIf(hostAllowsAutomation())('files in the desktop window', () => {
  const suite = suiteWindow()

  it('indexes a printed PDF, opens its hit page, lists and extracts a CP866 ZIP, and keeps the thumbnails over a reload', async () => {
    const { window } = suite.app
    await window.setTimeout({ script: 240_000 })
    const pdf = join(suite.home.dir, 'Три страницы.pdf')
    const target = join(suite.home.dir, 'Извлечённое')
    await mkdir(target)

    // Three pages of text with the word on the second, printed by the host's own PDF writer.
    const lines = (part: string, n: number) => Array.from({ length: n }, (_, i) => `${part}: строка ${i + 1} для проверки разбиения на страницы.`).join('\n\n')
    const content = `${lines('Первая часть', 20)}\n\n${lines('Вторая часть', 10)}\n\nЗдесь стоит слово ${WORD}.\n\n${lines('Вторая часть', 10)}\n\n${lines('Третья часть', 20)}\n`
    await inPage(
      window,
      `const [pdf, content] = args
      ${STORES}
      await enterLocal('Проверка')
      const note = await app.createAndOpen(3, null)
      await app.renameNode(note.id, 'Три страницы')
      await v.api.updateNode(app.resolveId(note.id), { content })
      await app.loadNodes()
      await window.__VELMAR__.invoke('test_dialog_answer', { answer: pdf })
      const row = await until(() => document.querySelector('[data-node-id="' + app.resolveId(note.id) + '"]'), 'the tree row')
      const box = row.getBoundingClientRect()
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }))
      const item = await until(() => [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.includes('Экспорт в PDF')), 'the menu')
      item.click()
      await until(() => document.body.textContent.includes('Сохранено: Три страницы.pdf'), 'the saved PDF')`,
      pdf,
      content,
    )
    const pageText = (n: number) => execFileSync('pdftotext', ['-enc', 'UTF-8', '-f', String(n), '-l', String(n), pdf, '-'], { encoding: 'utf8' })
    expect(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })).toMatch(/Pages:\s+3\n/)
    expect(pageText(2)).toContain(WORD)

    const found = await inPage<{ hits: unknown[]; place: string; shown: string; listed: string[]; toast: string; ids: Record<string, string> }>(
      window,
      `const [pdf, svg, zip, target, word] = args
      ${STORES}
      const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
      const ids = {
        pdf: (await v.api.addFile(bytes(pdf), 'Три страницы.pdf', 'application/pdf', null)).node.id,
        svg: (await v.api.addFile(bytes(svg), 'Схема.svg', 'image/svg+xml', null)).node.id,
        zip: (await v.api.addFile(bytes(zip), 'Старый архив.zip', 'application/zip', null)).node.id,
      }
      await app.loadNodes()
      app.showFiles()
      // The index driver runs with the files view: the PDF's pages are read in the page.
      const hits = await until(async () => { const h = await v.api.searchFileText(word, 200); return h.length ? h : null }, 'the indexed PDF')
      const field = await until(() => document.querySelector('[aria-label="Поиск по имени и содержимому"]'), 'the search field')
      field.value = word
      field.dispatchEvent(new Event('input'))
      const hit = await until(() => document.querySelector('.search-list .row'), 'the hit')
      const place = hit.querySelector('.place')?.textContent ?? ''
      hit.click()
      const shown = await until(() => { const t = document.querySelector('.page-count')?.textContent; return t && document.querySelector('.page[data-page="2"] canvas') ? t : null }, 'the PDF at its page')
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
      await until(() => !document.querySelector('.veil [role=dialog]'), 'the closed preview')
      field.value = ''
      field.dispatchEvent(new Event('input'))

      const zipRow = await until(() => document.querySelector('.files-table tr[data-id="' + ids.zip + '"] .name'), 'the ZIP row')
      zipRow.click()
      const preview = await until(() => document.querySelector('.veil [role=dialog]'), 'the ZIP preview')
      const names = () => [...preview.querySelectorAll('button')].map((b) => b.textContent.trim())
      const listed = await until(() => names().some((n) => n.startsWith('Привет.txt')) && names(), 'the Cyrillic names')
      await window.__VELMAR__.invoke('test_dialog_answer', { answer: target })
      ;[...preview.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Извлечь всё…').click()
      const toast = await until(() => /Извлечено[^]*/.exec(document.body.innerText)?.[0].split('\\n')[0], 'the extraction toast')
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
      await until(() => !document.querySelector('.veil [role=dialog]'), 'the closed archive')
      // The tiles make both thumbnails; the PDF's goes to the storage's cache.
      ;[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.trim() === 'Плитки').click()
      const width = (id) => document.querySelector('.tiles-view [data-id="' + id + '"] img.made')?.naturalWidth
      await until(() => width(ids.pdf) && width(ids.svg), 'both thumbnails')
      return { hits, place, shown, listed, toast, ids }`,
      base64(readFileSync(pdf)),
      base64(bigSvg()),
      base64(cp866Zip()),
      target,
      WORD,
    )
    expect(found.hits).toEqual([expect.objectContaining({ id: found.ids.pdf, loc: 2, kind: 'page' })])
    expect(found.place).toContain('стр. 2')
    expect(found.shown).toBe('стр. 2 из 3')
    expect(found.listed.some((n) => n.startsWith('Отчёт'))).toBe(true)
    // Two files written, the one aimed outside refused and counted.
    expect(found.toast).toMatch(/^Извлечено 2 из 3/)
    const [folder] = readdirSync(target)
    expect(readdirSync(target)).toEqual([folder])
    expect(readFileSync(join(target, folder, 'Привет.txt'), 'utf8')).toBe('привет')
    expect(readFileSync(join(target, folder, 'Отчёт', 'план.txt'), 'utf8')).toBe('план')
    for (const outside of [join(target, 'x.txt'), join(suite.home.dir, 'x.txt')]) expect(existsSync(outside)).toBe(false)

    await screenshot(window, 'files-tiles')

    // A reload: the PDF's thumbnail comes from the storage's cache, the SVG's from the system.
    await window.refresh()
    // The page hands its stores over once its start has run, which may be after the load.
    await window.waitUntil(async () => (await window.execute('return Boolean(window.__velmar)')) === true, { timeout: 30_000 })
    const tiles = await inPage<{ cached: number; pdf: number; svg: number }>(
      window,
      `const [ids] = args
      ${STORES}
      await enterLocal()
      const pdf = app.appStore.nodes.find((n) => n.id === ids.pdf)
      const cached = (await v.api.thumbGet(pdf.id, pdf.updated_timestamp + ':' + pdf.size + ':1')).length
      app.showFiles()
      const tilesRadio = await until(() => [...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.trim() === 'Плитки'), 'the tiles switch')
      tilesRadio.click()
      const width = (id) => document.querySelector('.tiles-view [data-id="' + id + '"] img.made')?.naturalWidth
      await until(() => width(ids.pdf) && width(ids.svg), 'both thumbnails')
      return { cached, pdf: width(ids.pdf), svg: width(ids.svg) }`,
      found.ids,
    )
    expect(tiles.cached).toBeGreaterThan(0)
    expect(tiles.pdf).toBe(420)
    expect(tiles.svg).toBeGreaterThan(0)
  })
})
