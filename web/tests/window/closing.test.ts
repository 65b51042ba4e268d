// Closing the desktop window right after typing: the window waits for the note's text to be
// written, so a fresh start on the same folders finds it, for a short note and for one of a
// megabyte.
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { HOST, makeHome, WEB, type Home } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')

/** The page's text of a note of about `size` characters; the same in both starts. */
const NOTE_TEXT = `const noteText = (size) => {
  if (size < 100) return 'Последние слова перед закрытием'
  const line = 'Строка длинной заметки, которую закрывают сразу после ввода. '
  let text = ''
  for (let i = 0; text.length < size; i++) text += i + ' ' + line + '\\n'
  return text
}`

let home: Home | null = null
afterEach(async () => {
  await home?.remove()
  home = null
})

describe.runIf(existsSync(HOST))('closing the desktop window', () => {
  it.each([
    ['a short note typed key by key', 20],
    ['a note of a megabyte pasted in', 1_000_000],
  ])('keeps %s when the window is closed at once', async (_, size) => {
    home = await makeHome()
    const typed = await runScripted<{ id: string }>(
      home,
      E2E,
      `${NOTE_TEXT}
      const v = window.__velmar
      const { app } = v.stores
      await enterLocal('Аня')
      const note = await app.createAndOpen(3, null)
      const content = await until(() => document.querySelector('.cm-content'), 'the editor')
      await until(() => document.querySelector('input[aria-label="Название"]')?.value === 'Новая заметка', 'the note to load')
      content.focus()
      const text = noteText(${size})
      if (text.length < 100) {
        for (const ch of text) document.execCommand('insertText', false, ch)
      } else {
        const data = new DataTransfer()
        data.setData('text/plain', text)
        content.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      }
      // The editor draws only what is in view: the start of the text shows it went in.
      await until(() => content.textContent.includes(text.slice(0, 30)), 'the typed text in the editor')
      const bridge = window.__VELMAR__
      await bridge.invoke('test_report', { report_text: JSON.stringify({ value: { id: app.resolveId(note.id) } }), quit: false })
      // As the window manager's close button: the note's save is still waiting for the pause.
      await bridge.invoke('test_close_window', {})
      await new Promise(() => {})`,
    )
    const found = await runScripted<{ same: boolean; length: number }>(
      home,
      E2E,
      `${NOTE_TEXT}
      const v = window.__velmar
      await enterLocal()
      const node = await v.api.getNode(${JSON.stringify(typed.id)})
      const content = node?.content ?? ''
      return { same: content === noteText(${size}), length: content.length }`,
    )
    expect(found.length).toBeGreaterThanOrEqual(size)
    expect(found.same).toBe(true)
  })
})
