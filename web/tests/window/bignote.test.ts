// Large notes in the desktop window: a note of a megabyte opens with its contents and word count,
// and keys typed in the middle of a 5,000-line list land on their line, keep its bullets and boxes
// drawn, and are saved as typed. Screenshots of both are kept.
import { describe, expect, it } from 'vitest'
import { hostAllowsAutomation, inPage, screenshot, suiteWindow, typeKeys } from './harness'

/** About a megabyte of headings, prose with links, code and tables. */
function megabyte(): string {
  const part: string[] = []
  for (let i = 0; part.length < 5000; i++) {
    part.push(`## Раздел ${i}`, '', `Текст абзаца ${i} со **словом** и ссылкой https://example.org/${i}.`, '')
    if (i % 2 === 0) part.push('```js', `const v${i} = ${i}`, '```', '')
    if (i % 4 === 1) part.push('| a | b |', '| --- | --- |', `| ${i} | ${i + 1} |`, '')
  }
  const one = part.join('\n')
  return Array.from({ length: Math.ceil(1_000_000 / one.length) }, () => one).join('\n\n')
}

const LIST = Array.from({ length: 5000 }, (_, i) => (i % 5 === 4 ? `  - вложенный пункт ${i}` : i % 7 === 3 ? `- [ ] задача ${i}` : `- пункт ${i}`)).join('\n')

describe.runIf(hostAllowsAutomation())('large notes in the window', () => {
  const suite = suiteWindow({ localUser: 'Аня' })

  /** Creates the note and opens it; answers its id once the editor holds all of its text. */
  const open = (name: string, content: string) =>
    inPage<string>(
      suite.app.window,
      `const [name, content] = args
      const v = window.__velmar
      const { app } = v.stores
      const node = await v.api.createNode({ name, parent_id: null, role: 3, content, content_compiled: '' })
      await app.loadNodes()
      app.appStore.view = 'notes'
      app.selectNode(node.id)
      const view = () => document.querySelector('.cm-content')?.cmTile?.root?.view
      await until(() => view()?.state.doc.length === content.length, 'the whole note in the editor')
      return node.id`,
      name,
      content,
    )

  it('opens a megabyte note with its contents and its word count', async () => {
    const text = `Мегабайт\n\n${megabyte()}`
    await open('Мегабайт', text)
    const shown = await inPage<{ first: string; toc: number; words: string; expected: number }>(
      suite.app.window,
      `const text = args[0]
      await until(() => document.querySelector('.cm-content')?.textContent.includes('Мегабайт'), 'the first line')
      await until(() => document.querySelectorAll('.toc button').length > 0, 'the contents')
      return {
        first: document.querySelector('.cm-line')?.textContent ?? '',
        toc: document.querySelectorAll('.toc button').length,
        words: document.querySelector('.foot .words')?.textContent ?? '',
        expected: text.match(/\\S+/g).length,
      }`,
      text,
    )
    expect(shown.first).toBe('Мегабайт')
    expect(shown.toc).toBeGreaterThan(10)
    expect(shown.words.replace(/\s/g, '')).toContain(String(shown.expected))
    await screenshot(suite.app.window, 'note-megabyte')
  })

  it('types in the middle of a 5,000-line list and saves what was typed', async () => {
    const id = await open('Список', LIST)
    const { window } = suite.app
    await inPage(
      window,
      `const view = document.querySelector('.cm-content').cmTile.root.view
      view.focus()
      view.dispatch({ selection: { anchor: view.state.doc.line(2501).to }, scrollIntoView: true })
      await until(() => document.activeElement === view.contentDOM, 'the focus')`,
    )
    await typeKeys(window, 'жук')
    const after = await inPage<{ line: string; boxes: number; bullets: number; saved: string; text: string }>(
      window,
      `const view = document.querySelector('.cm-content').cmTile.root.view
      await until(() => view.state.doc.line(2501).text.endsWith('жук'), 'the typed keys')
      const text = view.state.doc.toString()
      const saved = await until(async () => {
        const node = await window.__velmar.api.getNode(args[0])
        return node.content === text ? node.content : null
      }, 'the save')
      return {
        line: view.state.doc.line(2501).text,
        boxes: view.contentDOM.querySelectorAll('.cm-check').length,
        bullets: view.contentDOM.querySelectorAll('.cm-bullet').length,
        saved,
        text,
      }`,
      id,
    )
    expect(after.line).toBe('- пункт 2500жук')
    expect(after.saved).toBe(LIST.replace('- пункт 2500\n', '- пункт 2500жук\n'))
    expect(after.boxes).toBeGreaterThan(0)
    expect(after.bullets).toBeGreaterThan(0)
    await screenshot(window, 'note-long-list')
  })
})
