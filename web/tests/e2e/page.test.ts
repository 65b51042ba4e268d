import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { shoot, startBrowser, violationsOf, type Browser } from './harness'

// A 1×1 PNG, served by a loopback server that stands for the web outside the page.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')

let browser: Browser
let outside: Server
let outsideUrl = ''
const outsideHits: string[] = []

beforeAll(async () => {
  outside = createServer((req, res) => {
    outsideHits.push(req.url ?? '')
    res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' })
    res.end(PNG)
  })
  await new Promise<void>((done) => outside.listen(0, '127.0.0.1', done))
  outsideUrl = `http://127.0.0.1:${(outside.address() as AddressInfo).port}`
  browser = await startBrowser()
})

afterAll(async () => {
  await browser?.close()
  await new Promise((done) => outside?.close(done))
})

describe('the page in Chromium', () => {
  it('starts: policy header, title, root component, no errors', async () => {
    const response = await browser.context.request.get(browser.url + '/')
    expect(response.headers()['content-security-policy']).toContain("script-src 'self'")
    const { page, errors } = await browser.open()
    await expect.poll(() => page.textContent('h1')).toBe('Velmar')
    expect(await page.title()).toBe('Velmar')
    expect(await page.getAttribute('html', 'lang')).toBe('ru')
    expect(await page.evaluate(() => document.documentElement.classList.contains('mac'))).toBe(false)
    expect(await page.evaluate(() => typeof window.__velmar?.api.listNodes)).toBe('function')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await shoot(page, 'start')
    await page.close()
  })

  it('brings over the former keys before the page starts', async () => {
    const { page } = await browser.open()
    await page.evaluate(() => {
      localStorage.clear()
      localStorage.setItem('corvindale-desktop:ui', '{"theme":"dark"}')
      localStorage.setItem('velmar:login', '')
      localStorage.setItem('corvindale-desktop:login', 'old')
      localStorage.setItem('corvindale-web:x', '1')
    })
    await page.reload()
    const keys = await page.evaluate(() => ({
      ui: localStorage.getItem('velmar:ui'),
      login: localStorage.getItem('velmar:login'),
      web: localStorage.getItem('velmar-web:x'),
      former: localStorage.getItem('corvindale-desktop:ui'),
    }))
    expect(keys).toEqual({ ui: '{"theme":"dark"}', login: '', web: '1', former: '{"theme":"dark"}' })
    await page.close()
  })

  it('refuses connections elsewhere but shows pictures from the web', async () => {
    const { page } = await browser.open()
    const fetched = await page.evaluate(async (url) => {
      try {
        await fetch(`${url}/fetch`)
        return 'fetched'
      } catch (e) {
        return `refused: ${String(e)}`
      }
    }, outsideUrl)
    expect(fetched).toMatch(/^refused/)
    const width = await page.evaluate(
      (url) =>
        new Promise<number>((done) => {
          const img = new Image()
          img.onload = () => done(img.naturalWidth)
          img.onerror = () => done(-1)
          img.src = `${url}/picture.png`
          document.body.append(img)
        }),
      outsideUrl,
    )
    expect(width).toBe(1)
    expect(outsideHits).toEqual(['/picture.png'])
    expect(await violationsOf(page)).toEqual([`connect-src ${outsideUrl}/fetch`])
    await page.close()
  })

  it('runs commands through the fake host, with bytes and the call log', async () => {
    const { page, errors } = await browser.open()
    const result = await page.evaluate(async () => {
      const v = window.__velmar!
      v.fake!.signIn()
      const bytes = new Uint8Array(3 * 1024 * 1024).map((_, i) => i % 251)
      const added = await v.api.addFile(bytes, 'Снимок экрана.png', 'image/png', null)
      const back = await v.api.fileData(added.node.id)
      const same = back.length === bytes.length && back.every((b, i) => b === bytes[i])
      const blob = await v.api.addFile(new Blob([bytes]) as unknown as Uint8Array, 'a.png', 'image/png', null).then(
        () => 'sent',
        (e: unknown) => e,
      )
      return {
        name: added.node.name,
        same,
        blob,
        computer: await v.api.computerName(),
        // The page's own start calls the host too; only the calls made here count.
        log: v.fake!.calls.filter((c) => ['add_file', 'file_data', 'computer_name'].includes(c.name)).map((c) => [c.name, c.headers['x-name'] ?? null]),
      }
    })
    expect(result).toEqual({
      name: 'Снимок экрана.png',
      same: true,
      blob: 'add_file takes its bytes as a Uint8Array',
      computer: 'velmar-test',
      log: [
        ['add_file', encodeURIComponent('Снимок экрана.png')],
        ['file_data', null],
        ['computer_name', null],
      ],
    })
    expect(errors).toEqual([])
    await page.close()
  })
})
