// Closing the desktop window right after typing: the window waits for the note's text to be
// written, so a fresh start on the same folders finds it, for a short note and for one of a
// megabyte, for keys the page had not handled yet, and when a signal ends the program. On a full
// disk the window stays and says so.
import { existsSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { HOST, makeHome, SCREENSHOTS, WEB, type Home } from './harness'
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

/** A new local storage with one new note open, its editor focused: `content` and `note`. */
const NEW_NOTE = `
  const v = window.__velmar
  const { app } = v.stores
  await enterLocal('Аня')
  const note = await app.createAndOpen(3, null)
  // The title shows at once; the text is the editor's only once the note has loaded.
  await until(() => document.querySelector('section.pane[data-loaded="true"]'), 'the note to load')
  const content = await until(() => {
    document.querySelector('.cm-content')?.focus()
    return document.activeElement?.closest('.cm-content')
  }, 'the editor focused')
  const bridge = window.__VELMAR__
  const reportOnly = (value) => bridge.invoke('test_report', { report_text: JSON.stringify({ value }), quit: false })`

/** The note's text as a fresh start on the same folders finds it. */
async function storedText(id: string): Promise<string> {
  return runScripted<string>(
    home!,
    E2E,
    `await enterLocal()
    const node = await window.__velmar.api.getNode(${JSON.stringify(id)})
    return node?.content ?? ''`,
  )
}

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
      `${NOTE_TEXT}${NEW_NOTE}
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
      await reportOnly({ id: app.resolveId(note.id) })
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

const TYPED = 'Последние слова до закрытия'

describe.runIf(existsSync(HOST))('the end of the program', () => {
  it.each(['SIGTERM', 'SIGINT', 'SIGHUP'])('writes what was typed last when %s ends it', async (signal) => {
    home = await makeHome()
    const typed = await runScripted<{ id: string }>(
      home,
      E2E,
      `${NEW_NOTE}
      for (const ch of ${JSON.stringify(TYPED)}) document.execCommand('insertText', false, ch)
      await until(() => content.textContent.includes(${JSON.stringify(TYPED)}), 'the typed text in the editor')
      await reportOnly({ id: app.resolveId(note.id) })
      // The save still waits for the pause when the signal comes.
      await bridge.invoke('test_signal', { signal: ${JSON.stringify(signal)} })
      await new Promise(() => {})`,
    )
    expect(await storedText(typed.id)).toBe(TYPED)
  })

  it('writes the keys typed just before the close, while the page still handles the first', async () => {
    home = await makeHome()
    const typed = await runScripted<{ id: string }>(
      home,
      E2E,
      `${NEW_NOTE}
      // The page lags on the first key: the others wait in the view's queue as the close comes.
      let lagged = false
      content.addEventListener('keydown', () => {
        if (lagged) return
        lagged = true
        for (const end = performance.now() + 300; performance.now() < end; );
      })
      await reportOnly({ id: app.resolveId(note.id) })
      await bridge.invoke('test_type_then_close', { text: ${JSON.stringify(TYPED)} })
      await new Promise(() => {})`,
    )
    expect(await storedText(typed.id)).toBe(TYPED)
  })
})

/** The program in a mount namespace of its own whose data folder is a small tmpfs. */
function onSmallDisk(home: Home): string[] {
  const data = home.env.XDG_DATA_HOME
  const mount = `mount -t tmpfs -o size=24m,mode=0700 tmpfs '${data}' && exec "$0"`
  const own = process.getuid?.() === 0 ? ['-m'] : ['-r', '-m']
  return ['unshare', ...own, '--propagation', 'private', 'sh', '-c', mount]
}

/** The page on a full disk: the first sentence saved, the second typed once the disk was full
 * and its save failed. Defines `footer`, `dialog`, `button`, `stored` and `type`. */
const ON_FULL_DISK = (filler: string) => `${NEW_NOTE}
  const id = app.resolveId(note.id)
  const stored = async () => (await v.api.getNode(id))?.content ?? ''
  const type = (text) => {
    content.focus()
    for (const ch of text) document.execCommand('insertText', false, ch)
  }
  const footer = () => document.querySelector('.foot .changed')?.textContent ?? ''
  const dialog = () => document.querySelector('[role=alertdialog]')
  const button = (text) => [...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent.trim() === text)
  type('Первая фраза. ')
  await until(async () => (await stored()) === 'Первая фраза. ', 'the first save')
  const filled = await bridge.invoke('test_fill_disk', { path: ${JSON.stringify(filler)} })
  type('Фраза на полном диске.')
  await until(() => footer() === 'Не сохранено', 'the footer to say the note is not saved')`

describe.runIf(existsSync(HOST))('a full disk', () => {
  it('marks the note unsaved, keeps the window on a close and writes the text once space is back', async () => {
    home = await makeHome()
    await mkdir(SCREENSHOTS, { recursive: true })
    const filler = join(home.env.XDG_DATA_HOME, 'filler')
    const shot = (name: string) => JSON.stringify(join(SCREENSHOTS, name))
    const seen = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `${ON_FULL_DISK(filler)}
      const { appearance } = v.stores
      // Each theme's picture once the window shows it (a dark page is dark on the whole).
      const shots = async (prefix) => {
        for (const theme of ['light', 'dark']) {
          appearance.setTheme(theme)
          await until(async () => {
            const { brightness } = await bridge.invoke('test_screenshot', { path: prefix + theme + '.png' })
            return (brightness < 128) === (theme === 'dark')
          }, 'the window drawn in the ' + theme + ' theme')
        }
      }
      const out = { filled }
      await shots(${shot('full-disk-footer-')})
      await bridge.invoke('test_close_window', {})
      await until(() => dialog(), 'the refused close')
      out.dialog = dialog().innerText
      out.buttons = [...dialog().querySelectorAll('button')].map((b) => b.textContent.trim())
      await shots(${shot('full-disk-close-')})
      appearance.setTheme('light')
      button('Вернуться к заметке').click()
      await until(() => !dialog(), 'the dialog to close')
      await bridge.invoke('test_remove_file', { path: ${JSON.stringify(filler)} })
      // Coming back to the window sends it again at once.
      window.dispatchEvent(new Event('focus'))
      await until(() => footer().startsWith('Изменено'), 'the footer to clear')
      out.afterSpace = await stored()
      return out`,
      150_000,
      onSmallDisk(home),
    )
    expect((seen.filled as { written: number }).written).toBeGreaterThan(0)
    expect(seen.dialog).toContain('Не удалось сохранить заметку: на диске нет места. Освободите место и закройте окно снова.')
    expect(seen.buttons).toEqual(['Закрыть без сохранения', 'Вернуться к заметке'])
    expect(seen.afterSpace).toBe('Первая фраза. Фраза на полном диске.')
  })

  it('closes without saving when the user chooses so', async () => {
    home = await makeHome()
    const filler = join(home.env.XDG_DATA_HOME, 'filler')
    const seen = await runScripted<{ dialog: boolean }>(
      home,
      E2E,
      `${ON_FULL_DISK(filler)}
      await bridge.invoke('test_close_window', {})
      await until(() => dialog(), 'the refused close')
      await reportOnly({ dialog: true })
      // The program ends only through this choice: nothing else quits it.
      button('Закрыть без сохранения').click()
      await new Promise(() => {})`,
      150_000,
      onSmallDisk(home),
    )
    expect(seen.dialog).toBe(true)
  })
})
