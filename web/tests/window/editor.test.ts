// @vitest-environment jsdom
// The note pane in the desktop window: a note typed into in JavaScriptCore is saved with its
// rendered HTML, that HTML is what V8 renders and, sanitised, what the notes-server double holds;
// the formula, the diagram and the copy button draw under the page's policy; the grid takes keys.
import { existsSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { loadHighlighter } from '../../src/lib/markdown/highlight'
import { noteRenderer, renderMarkdown } from '../../src/lib/markdown/renderMarkdown'
import { HOST, makeHome, SCREENSHOTS, startNotesServer, WEB, type Home, type NotesServer } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')
const TYPED = 'Набрано в окне. '

/** One of every construct whose HTML could differ between engines, and what must not pass. */
const NOTE = [
  '',
  '# Проект «Маяк»',
  '- [x] **готово** как написано',
  '',
  '**Жирный**, [ссылка](https://example.org) ==метка== H~2~O x^2^ [[подсказка]] {color:red}(красный)',
  '::: details Подробнее',
  'скрыто',
  ':::',
  '::: card title="Карточка" rounded',
  'текст #1234567890123456 и сноска[^1]',
  ':::',
  '![клип](https://example.org/a.mp4) ![лого](https://example.org/logo.svg) ![кот | 300x200](https://example.org/cat.png)',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  'Строка с $E = mc^2$ и $\\href{javascript:alert(1)}{ссылкой}$.',
  '',
  '```bash {2} title=setup.sh',
  'sudo apt -y install x',
  'A=1 cmd && b | c',
  '```',
  '',
  '```',
  'SELECT name FROM notes WHERE id = 7;',
  '```',
  '',
  '```mermaid',
  'flowchart LR',
  '  A[Начало] --> B[Конец]',
  '```',
  '',
  '| Город | Число |',
  '| --- | ---: |',
  '| Москва | 1,5 |',
  '',
  '<img src="x" onerror="window.__hit = 1"> <a href="javascript:alert(1)">плохая</a>',
  '<iframe src="https://evil.example/"></iframe><form action="https://evil.example/"><input name="q"></form>',
  '',
  '[^1]: сноска',
].join('\n')

const TABLE = '| a | b |\n| --- | --- |\n| 1 | 2 |'
const BAY_TABLE = '| Место | Где |\n| --- | --- |\n| Териберка \\| бухта | север |'

interface WindowRun {
  raw: string
  saved: string
  compiled: string
  id: string
  tableText: string
  violations: string[]
  diagram: string
  formula: boolean
  copied: boolean
  clipboardWrites: string[]
  escapedCell: string
  errors: string[]
}

/** The double's copy of a node, read as a client of its own. */
async function serverNode(server: NotesServer, id: string): Promise<{ content: string; content_compiled: string }> {
  const login = await fetch(`${server.url}/api/auth`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'demo', password: 'demo' }),
  })
  const cookie = login.headers
    .getSetCookie()
    .map((c) => c.split(';')[0])
    .join('; ')
  const res = await fetch(`${server.url}/api/nodes/${id}`, { headers: { Cookie: cookie } })
  return ((await res.json()) as { result: { node: { content: string; content_compiled: string } } }).result.node
}

/** HTML read back through one parser, so that two serialisers' spellings compare equal. */
function normalised(html: string): string {
  const box = document.createElement('div')
  box.innerHTML = html
  return box.innerHTML
}

describe.runIf(existsSync(HOST))('the note pane in the desktop window', () => {
  let server: NotesServer
  let home: Home
  let run: WindowRun

  beforeAll(async () => {
    // The page renders with highlight.js once it has come; so does the expected HTML here.
    await loadHighlighter()
    server = await startNotesServer(['demo:demo'])
    home = await makeHome()
    await mkdir(SCREENSHOTS, { recursive: true })
    run = await runScripted<WindowRun>(
      home,
      E2E,
      `const [serverUrl, note, typed, table, bayTable, shots] = ${JSON.stringify([server.url, NOTE, TYPED, TABLE, BAY_TABLE, SCREENSHOTS])}
      const violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI))
      const errors = []
      window.addEventListener('error', (e) => errors.push(String(e.message)))
      // The editor has drawn what a scroll or a change asked for once frames pass without its DOM
      // changing; the X window shows a frame some frames after the page drew it.
      const settled = (el) => new Promise((done) => {
        let calm = 0
        const seen = new MutationObserver(() => (calm = 0))
        seen.observe(el, { subtree: true, childList: true, attributes: true, characterData: true })
        const step = () => (++calm >= 10 ? (seen.disconnect(), done()) : requestAnimationFrame(step))
        requestAnimationFrame(step)
      })
      // A screenshot once the window shows the page in the wanted scheme (a dark page is dark on the whole).
      const shoot = (name, dark) => until(async () => {
        const { brightness } = await window.__VELMAR__.invoke('test_screenshot', { path: shots + '/' + name + '.png' })
        return (brightness < 128) === dark
      }, name + ' drawn')
      const scheme = (dark) => until(() => matchMedia('(prefers-color-scheme: dark)').matches === dark, dark ? 'the dark scheme' : 'the light scheme')
      // What these waits find is checked in the tests below, each on its own: a time-out answers null.
      const found = (check, what, ms) => until(check, what, ms).catch(() => null)
      const v = window.__velmar
      const { app } = v.stores
      const login = await v.api.login(serverUrl, 'demo', 'demo')
      app.startSession(login.user, serverUrl, false)
      const node = await v.api.createNode({ name: 'Окно', parent_id: null, role: 3, content: note, content_compiled: '' })
      const grid = await v.api.createNode({ name: 'Таблица', parent_id: null, role: 3, content: table, content_compiled: '' })
      await app.loadNodes()
      app.appStore.view = 'notes'
      app.selectNode(node.id)
      const md = await v.markdown()
      const raw = md.noteRenderer.render(note, { html: true, forServer: true })

      const content = await until(() => document.querySelector('.cm-content'), 'the editor')
      const editor = content.closest('.cm-editor')
      await document.fonts.ready
      // The editor draws what is in view: scroll down until the thing looked for is drawn.
      const drawn = (selector, what) => until(() => {
        const shown = document.querySelector(selector)
        if (!shown) document.querySelector('.cm-scroller').scrollTop += 120
        return shown
      }, what)
      const formula = !!(await drawn('.cm-math .katex', 'the formula').catch(() => null))
      ;(await drawn('.cm-copy-h', 'the copy button')).scrollIntoView({ block: 'center' })
      await settled(editor)
      const copy = await drawn('.cm-copy-h', 'the copy button')
      // A script's press is no user's: WebKit refuses it the clipboard, so the write is caught here.
      const clipboardWrites = []
      Object.defineProperty(navigator.clipboard, 'writeText', { value: async (text) => { clipboardWrites.push(text) } })
      copy.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true }))
      const copied = !!(await found(() => document.querySelector('.cm-copy-h.done'), 'the copied mark', 10000))
      const diagram = await drawn('.cm-diagram.ready svg, .cm-diagram.bad', 'the diagram')
      diagram.closest('.cm-diagram').scrollIntoView({ block: 'center' })
      await settled(editor)
      await shoot('editor-light', false)
      await window.__VELMAR__.invoke('test_set_dark', { dark: true })
      await scheme(true)
      await settled(editor)
      await shoot('editor-dark', true)
      await window.__VELMAR__.invoke('test_set_dark', { dark: false })
      await scheme(false)
      document.querySelector('.cm-scroller').scrollTop = 0
      await settled(editor)

      // Typed through the page's own input path: the editor reads the text the engine inserts.
      content.focus()
      await until(() => editor.classList.contains('cm-focused'), 'the focused editor')
      document.execCommand('insertText', false, typed)
      const saved = await found(async () => {
        const got = await v.api.getNode(app.resolveId(node.id))
        return got.content.startsWith(typed) ? got : null
      }, 'the typed text saved', 20000)

      app.selectNode(grid.id)
      await found(() => document.querySelector('.cm-grid'), 'the grid')
      // The sync gives both notes the server's ids and stamps; the pane then loads the table again.
      await app.syncAfterRunning()
      // The pane asked for the note again when the sync changed its stamp; the host answers in
      // order, so this answer comes after the pane's, and the redraw follows.
      await v.api.getNode(app.resolveId(grid.id))
      await settled(document.querySelector('.cm-editor'))
      // The grid may be drawn again while the note settles: focus a cell that stays.
      const cell = await until(() => {
        const c = document.querySelectorAll('.cm-grid td')[1]
        c?.focus()
        return c && document.activeElement === c ? c : null
      }, 'a focused grid cell', 20000)
      cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', bubbles: true, cancelable: true }))
      const grown = await found(() => document.querySelectorAll('.cm-grid tr').length === 3 && document.activeElement?.closest('tr')?.rowIndex === 2, 'the new row', 20000)
      const tableText = await found(async () => {
        const got = await v.api.getNode(app.resolveId(grid.id))
        return got.content !== table ? got.content : null
      }, 'the table saved', 20000)
      await app.syncAfterRunning()

      const bays = await v.api.createNode({ name: 'Заливы', parent_id: null, role: 3, content: bayTable, content_compiled: '' })
      await app.loadNodes()
      app.selectNode(bays.id)
      const escaped = await found(() => [...document.querySelectorAll('.cm-grid td')].find((c) => c.textContent.includes('Териберка')), 'the cell with a pipe', 20000)
      await settled(document.querySelector('.cm-editor'))
      await shoot('editor-grid-pipe', false)
      return {
        raw, escapedCell: escaped ? escaped.textContent.trim() : '', id: app.resolveId(node.id), saved: saved ? saved.content : '', compiled: saved ? saved.content_compiled : '',
        tableText: grown ? tableText : 'no row: ' + document.querySelectorAll('.cm-grid tr').length + ' ' + document.activeElement?.outerHTML.slice(0, 200) + ' ' + (await v.api.getNode(app.resolveId(grid.id))).content,
        violations, errors, formula, copied, clipboardWrites,
        diagram: diagram ? diagram.closest('.cm-diagram').textContent : '',
      }`,
      180_000,
    )
  }, 240_000)

  afterAll(async () => {
    await server?.stop()
    await home?.remove()
  })

  it('renders the same HTML in JavaScriptCore as in V8', () => {
    expect(run.raw).toBe(noteRenderer.render(NOTE, { html: true, forServer: true }))
  })

  it('saves what was typed with the sanitised HTML, and the double holds exactly that', async () => {
    expect(run.saved).toBe(TYPED + NOTE)
    expect(normalised(run.compiled)).toBe(normalised(renderMarkdown(run.saved, undefined, { forServer: true })))
    for (const kept of ['class="katex', '<pre class="mermaid">', 'data-checkbox-index="0"', '<details', '<video', '<mark>', 'hljs-flag']) {
      expect(run.compiled).toContain(kept)
    }
    for (const gone of [/onerror/, /="javascript:/, /<iframe/, /<form/, /<script/]) expect(run.compiled).not.toMatch(gone)
    const held = await serverNode(server, run.id)
    expect(held).toMatchObject({ content: run.saved, content_compiled: run.compiled })
  })

  it('draws the formula, the diagram with its Cyrillic labels and the copy button under the policy', () => {
    expect({ formula: run.formula, copied: run.copied, writes: run.clipboardWrites }).toEqual({
      formula: true,
      copied: true,
      writes: ['sudo apt -y install x\nA=1 cmd && b | c'],
    })
    expect(run.diagram).toContain('Начало')
    expect(run.violations).toEqual([])
    expect(run.errors).toEqual([])
  })

  it('shows an escaped pipe in a grid cell without its backslash', () => {
    expect(run.escapedCell).toBe('Териберка | бухта')
  })

  it('takes Tab in the grid: a row is added and written once', () => {
    expect(run.tableText).toBe('| a   | b   |\n| --- | --- |\n| 1   | 2   |\n|     |     |')
  })
})
