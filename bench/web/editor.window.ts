// The note pane in the real window (WebKit, the host's test build, a local storage): the same
// 5,000-line note and the same timings as editor.chromium.ts, so that the two compare. Typing at
// the end of a line, one character at a time, from the input to the next painted frame, and cursor
// moves a line down, with live preview on and off. WebKit's clock is whole milliseconds. Prints one
// table; asserts nothing.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs editor.window
import { it } from 'vitest'
import { bigNote, row, timeInPage, type Timings } from './editorNote'
import { windowForFile } from './start'

const real = windowForFile()
const { inWindow } = real
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms))

it('measures', async () => {
  const window = real.window()
  // Chromium's page size; the first printed line says what the page got.
  await window.setWindowSize(1280, 800)
  await inWindow(
    `const [note] = args
    const v = window.__velmar
    const { app } = v.stores
    await enterLocal('Bench')
    const node = await v.api.createNode({ name: 'Большая', parent_id: null, role: 3, content: note, content_compiled: '' })
    await app.loadNodes()
    app.appStore.view = 'notes'
    app.selectNode(node.id)
    for (let i = 0; i < 1200 && !document.querySelector('.cm-content'); i++) await new Promise((r) => setTimeout(r, 50))
    if (!document.querySelector('.cm-content')) throw new Error('the note pane shows no editor')`,
    bigNote(),
  )
  await pause(2000)
  const rows: string[] = [`WebKit, page ${await inWindow<string>('return innerWidth + "×" + innerHeight')}`]
  for (const live of [true, false]) {
    const toggle = await window.$('button.tool.live')
    if (((await toggle.getAttribute('aria-pressed')) === 'true') !== live) await toggle.click()
    await pause(1000)
    await (await window.$$('.cm-line'))[20].click()
    await window.keys('End')
    rows.push(row('WebKit', live, await inWindow<Timings>(`return (${timeInPage.toString()})(60)`)))
  }
  console.log(rows.join('\n'))
}, 600_000)
