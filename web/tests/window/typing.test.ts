// Typing into a new note in the desktop window while every core is busy: the title takes the
// keys typed the moment it shows, and a paste survives the reload that the title's rename brings
// while the paste is being saved. The page's commands are held at the points where the races
// happen, so that each run meets them; every wait is for an event.
import { spawn, type ChildProcess } from 'node:child_process'
import { availableParallelism } from 'node:os'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { hostAllowsAutomation, inPage, suiteWindow, typeKeys } from './harness'

/** Busy loops on every core, as a machine indexing or in a video call. */
function busyLoops(): ChildProcess[] {
  return Array.from({ length: availableParallelism() }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }))
}

const titleField = 'input[aria-label="Название"]'

describe.runIf(hostAllowsAutomation())('typing into a new note on a busy machine', () => {
  const suite = suiteWindow({ localUser: 'Аня' })
  let loops: ChildProcess[] = []

  beforeAll(() => {
    loops = busyLoops()
  })
  afterAll(() => {
    for (const loop of loops) loop.kill('SIGKILL')
  })

  it('takes the first letters of the title typed before the note has loaded', async () => {
    const { window } = suite.app
    // The new note's text is held back: the title shows before its note has loaded.
    await inPage(
      window,
      `const v = window.__velmar
      const get = (window.__getNode = v.api.getNode)
      window.__loaded = new Promise((done) => (window.__load = done))
      v.api.getNode = async (id) => {
        const node = await get(id)
        await window.__loaded
        return node
      }`,
    )
    await window.keys(['Control', 'n'])
    await (await window.$(titleField)).waitForExist({ timeout: 60_000 })
    await typeKeys(window, 'Lodka 08')
    await inPage(
      window,
      `await until(() => document.querySelector('${titleField}').value !== 'Новая заметка', 'the typed title')
      window.__load()
      window.__velmar.api.getNode = window.__getNode`,
    )
    await window.keys('Enter')
    const name = await inPage<string>(
      window,
      `const { app } = window.__velmar.stores
      return until(() => {
        const id = app.resolveId(app.appStore.selectedId)
        const node = app.appStore.nodes.find((n) => n.id === id)
        return node && node.name !== 'Новая заметка' ? node.name : null
      }, 'the title saved', 60000)`,
    )
    expect(name).toBe('Lodka 08')
  })

  it('keeps a paste when the title rename reloads the list while the paste is saved', async () => {
    const { window } = suite.app
    const pasted = 'Строка вставленного текста, длинная, как из браузера. '.repeat(130)
    await inPage(
      window,
      `const v = window.__velmar
      const { app } = v.stores
      const update = v.api.updateNode
      let contentSent
      const contentStarted = new Promise((done) => (contentSent = done))
      // The rename answers only once the paste's save is on its way, and that save reaches the
      // host only once the rename's list reload has landed: the order a busy machine gave.
      v.api.updateNode = async (id, patch) => {
        if (patch.name !== undefined) {
          await contentStarted
          return update(id, patch)
        }
        if (patch.content !== undefined) {
          contentSent()
          await until(() => app.appStore.nodes.some((n) => n.id === id && n.name === 'Pasta'), 'the rename in the list')
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
        }
        return update(id, patch)
      }`,
    )
    await window.keys(['Control', 'n'])
    await (await window.$(titleField)).waitForExist({ timeout: 60_000 })
    await inPage(window, `await until(() => document.activeElement === document.querySelector('${titleField}'), 'the title focused')`)
    await typeKeys(window, 'Pasta')
    await window.keys('Enter')
    await inPage(
      window,
      `const [text] = args
      const content = await until(() => document.activeElement?.closest('.cm-content'), 'the editor focused')
      const data = new DataTransfer()
      data.setData('text/plain', text)
      content.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      const { app } = window.__velmar.stores
      await until(async () => (await window.__velmar.api.getNode(app.resolveId(app.appStore.selectedId)))?.content === text, 'the paste saved', 60000)`,
      pasted,
    )
    await typeKeys(window, 'Eshche')
    const saved = await inPage<{ content: string; shown: boolean }>(
      window,
      `const { app } = window.__velmar.stores
      const id = app.resolveId(app.appStore.selectedId)
      const content = await until(async () => {
        const got = (await window.__velmar.api.getNode(id))?.content ?? ''
        return got.endsWith('Eshche') ? got : null
      }, 'the typing saved', 60000)
      return { content, shown: document.querySelector('.cm-content').textContent.includes('Строка вставленного') }`,
    )
    expect(saved.content.length).toBe(pasted.length + 'Eshche'.length)
    expect(saved.content.startsWith(pasted)).toBe(true)
    expect(saved.shown).toBe(true)
  })
})
