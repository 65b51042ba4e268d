// The note pane in the real window (WebKit, the host's test build, a local storage): the same
// notes and timings as editor.chromium.ts, so that the two compare. Opening a 1 MB note, from the
// choice to the first frame with its text; typing at the end of a line, one character at a time,
// from the input to the end of the next painted frame, and cursor moves a line down, in the
// 5,000-line note of every construct with live preview on and off, then in the middle of
// 5,000-line notes of one kind. WebKit's clock is whole milliseconds and it has no long tasks.
// Prints one table; asserts nothing.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs editor.window
import { it } from 'vitest'
import { bigNote, kindNotes, megabyteNote, openRow, row, timeInPage, timeOpen, type Timings } from './editorNote'
import { windowForFile } from './start'

const real = windowForFile()
const { inWindow } = real
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms))

/** Creates a note in the local storage, answers its id; `open` also shows it and waits for its text in the editor. */
async function makeNote(name: string, content: string, open: boolean): Promise<string> {
  return inWindow<string>(
    `const [name, note, open] = args
    const v = window.__velmar
    const { app } = v.stores
    const node = await v.api.createNode({ name, parent_id: null, role: 3, content: note, content_compiled: '' })
    await app.loadNodes()
    app.appStore.view = 'notes'
    if (!open) return node.id
    app.selectNode(node.id)
    const length = () => document.querySelector('.cm-content')?.cmTile?.root?.view?.state.doc.length
    for (let i = 0; i < 2400 && length() !== note.length; i++) await new Promise((r) => setTimeout(r, 50))
    if (length() !== note.length) throw new Error('the note pane does not show the note')
    return node.id`,
    name,
    content,
    open,
  )
}

it('measures', async () => {
  const window = real.window()
  // Chromium's page size; the first printed line says what the page got.
  await window.setWindowSize(1280, 800)
  await inWindow(`await enterLocal('Bench')`)
  const rows: string[] = [`WebKit, page ${await inWindow<string>('return innerWidth + "×" + innerHeight')}`]
  const setLive = async (live: boolean) => {
    const toggle = await window.$('button.tool.live')
    if (((await toggle.getAttribute('aria-pressed')) === 'true') !== live) await toggle.click()
  }

  // A small note first, so that the editor's code is loaded before the large one opens.
  await makeNote('Малая', 'Начало', true)
  await setLive(true)
  const big = `Мегабайт\n\n${megabyteNote()}`
  const id = await makeNote('Мегабайт', big, false)
  await pause(1000)
  const opened = await inWindow<{ open: number; longest: number }>(
    `return (${timeOpen.toString()})('Мегабайт', () => window.__velmar.stores.app.selectNode(args[0]))`,
    id,
  )
  rows.push(openRow('WebKit', big.length, opened))

  await makeNote('Большая', bigNote(), true)
  await pause(2000)
  for (const live of [true, false]) {
    await setLive(live)
    await pause(1000)
    await (await window.$$('.cm-line'))[20].click()
    await window.keys('End')
    rows.push(row('WebKit', live, await inWindow<Timings>(`return (${timeInPage.toString()})(60)`)))
  }
  await setLive(true)
  for (const note of kindNotes()) {
    await makeNote(note.kind, note.text, true)
    await pause(1500)
    rows.push(row('WebKit', true, await inWindow<Timings>(`return (${timeInPage.toString()})(60, args[0])`, note.line), note.kind))
  }
  console.log(rows.join('\n'))
}, 900_000)
