// A picture alone on the clipboard, as a screenshot tool leaves it, pasted with Ctrl+V into a note
// of the desktop window: WebKitGTK hands the page an empty clipboard, and the host's picture is
// attached to the note.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { hostAllowsAutomation, inPage, screenshot, suiteWindow, typeKeys } from './harness'

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

describe.runIf(hostAllowsAutomation())('pasting a picture in the desktop window', () => {
  const suite = suiteWindow({ localUser: 'Аня' })

  it('attaches a picture alone on the clipboard to the note with Ctrl+V', async () => {
    const { window } = suite.app
    await window.keys(['Control', 'n'])
    const title = await window.$('input[aria-label="Название"]')
    await title.waitForExist({ timeout: 60_000 })
    await inPage(window, `await until(() => document.activeElement === document.querySelector('input[aria-label="Название"]'), 'the title focused')`)
    await typeKeys(window, 'Snimok')
    await window.keys('Enter')
    await inPage(
      window,
      `await until(() => document.activeElement?.closest('.cm-content'), 'the editor focused')
      await window.__VELMAR__.invoke('test_set_clipboard_image', { width: 240, height: 120 })`,
    )
    await window.keys(['Control', 'v'])
    const file = await inPage<{ content: string; bytes: number[]; size: number }>(
      window,
      `const v = window.__velmar
      const { app } = v.stores
      const id = app.resolveId(app.appStore.selectedId)
      const content = await until(async () => {
        const text = (await v.api.getNode(id))?.content ?? ''
        return /!\\[[^\\]]*\\.png\\]\\(/.test(text) ? text : null
      }, 'the picture in the saved note', 60000)
      const picture = await until(() => app.appStore.nodes.find((n) => n.role === 4), 'the attached file')
      const bytes = await v.api.fileData(picture.id)
      await until(() => [...document.querySelectorAll('.cm-content img')].some((img) => img.complete && img.naturalWidth > 0), 'the picture drawn')
      return { content, bytes: [...bytes.slice(0, 8)], size: bytes.length }`,
    )
    expect(file.bytes).toEqual(PNG_SIGNATURE)
    expect(file.size).toBeGreaterThan(100)
    const shot = await screenshot(window, 'pasted-picture')
    expect(readFileSync(shot).length).toBeGreaterThan(0)
  })
})
