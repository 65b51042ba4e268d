import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { SCREENSHOTS, shoot, startBrowser, violationsOf, type Browser } from './harness'
import { callsOf, openNote, openSignedIn } from './notePage'
import { SHOWCASE } from './showcase'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'])
})
afterAll(async () => {
  await browser?.close()
})

const editorText = (page: Page) => page.evaluate(() => (document.querySelector('.cm-content') as HTMLElement & { cmView?: unknown }).innerText)
const noteContent = (page: Page, id: string) => page.evaluate((nodeId) => window.__velmar!.fake!.db.get(nodeId)?.content ?? null, id)
const select = (page: Page, id: string | null) =>
  page.evaluate((nodeId) => ((window.__velmar!.stores.appStore as { selectedId: string | null }).selectedId = nodeId), id)

describe('the note pane in Chromium', () => {
  it('writes a note: heading, list continuation, bold, one save, contents at three headings, back after switching', async () => {
    const { page, errors } = await openSignedIn(browser)
    const other = await openNote(page, { name: 'Вторая', content: 'другая' })
    const id = await openNote(page, { name: 'Первая' })
    const editor = page.getByLabel('Текст заметки')
    await editor.click()
    await page.keyboard.type('# Заголовок\n- один\nдва')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+b')
    await expect.poll(() => callsOf(page, 'update_node'), { timeout: 15_000 }).toHaveLength(1)
    const [save] = (await callsOf(page, 'update_node')) as Array<{ patch: Record<string, string> }>
    expect(Object.keys(save.patch).sort()).toEqual(['content', 'content_compiled'])
    expect(save.patch.content).toBe('# Заголовок\n- один\n- два\n- **жирный**')
    expect(save.patch.content_compiled).toContain('<strong>жирный</strong>')
    expect(await page.getByRole('navigation', { name: 'Содержание' }).count()).toBe(0)
    await page.keyboard.press('End')
    await page.keyboard.type('\n\n## Второй\n\n### Третий')
    await page.getByRole('navigation', { name: 'Содержание' }).waitFor()
    await shoot(page, 'editor-pane')
    await expect.poll(() => noteContent(page, id)).toContain('### Третий')
    await select(page, other)
    await expect.poll(() => editorText(page)).toContain('другая')
    await select(page, id)
    await expect.poll(() => editorText(page)).toContain('Третий')
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })

  it('takes shortcuts on the Russian layout by their key code', async () => {
    const { page } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Раскладка' })
    await page.getByLabel('Текст заметки').click()
    await page.evaluate(() => {
      const content = document.querySelector('.cm-content')!
      content.dispatchEvent(new KeyboardEvent('keydown', { key: 'ш', code: 'KeyI', ctrlKey: true, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toBe('*курсив*')
    await page.close()
  })

  it('uploads two pasted pictures and a dropped PDF, and refuses a file over 20 MB', async () => {
    const { page, errors } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Файлы' })
    await page.getByLabel('Текст заметки').click()
    await page.evaluate(() => {
      const data = new DataTransfer()
      // A 4×4 picture in the accent colour.
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGPg758GRwzEcQDsUxNBTZY8UwAAAABJRU5ErkJggg=='), (c) =>
        c.charCodeAt(0),
      )
      for (let i = 0; i < 2; i++) data.items.add(new File([png], 'image.png', { type: 'image/png' }))
      document.querySelector('.cm-content')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await expect.poll(() => callsOf(page, 'add_file')).toHaveLength(2)
    const box = (await page.locator('.cm-content').boundingBox())!
    await page.evaluate(
      ({ x, y }) => {
        const data = new DataTransfer()
        data.items.add(new File([new Uint8Array([37, 80, 68, 70])], 'Отчёт.pdf', { type: 'application/pdf' }))
        document
          .querySelector('.cm-content')!
          .dispatchEvent(new DragEvent('dragover', { dataTransfer: data, clientX: x, clientY: y, bubbles: true, cancelable: true }))
      },
      { x: box.x + 40, y: box.y + 20 },
    )
    await page.getByText('Отпустите, чтобы прикрепить').waitFor()
    await shoot(page, 'editor-drop-hint')
    await page.evaluate(
      ({ x, y }) => {
        const data = new DataTransfer()
        data.items.add(new File([new Uint8Array([37, 80, 68, 70])], 'Отчёт.pdf', { type: 'application/pdf' }))
        document
          .querySelector('.cm-content')!
          .dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: x, clientY: y, bubbles: true, cancelable: true }))
      },
      { x: box.x + 400, y: box.y + 400 },
    )
    await expect.poll(() => callsOf(page, 'add_file')).toHaveLength(3)
    expect(await page.getByText('Отпустите, чтобы прикрепить').count()).toBe(0)
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.items.add(new File([new Uint8Array(21_000_000)], 'big.mov', { type: 'video/quicktime' }))
      document.querySelector('.cm-content')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await page.getByText('«big.mov» больше 20 МБ, сервер такие файлы не принимает').waitFor()
    expect(await callsOf(page, 'add_file')).toHaveLength(3)
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toMatch(/\.pdf\]/)
    const content = (await noteContent(page, id))!
    expect(content).toMatch(/^!\[Снимок \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png\]\(https:\/\/velmar-f\.invalid\/[^)]+\)\n\n!\[Снимок [^\]]+ \(2\)\.png\]/)
    expect(content).toContain('[Отчёт.pdf](https://velmar-f.invalid/')
    await page.getByRole('button', { name: /3 вложения/ }).click()
    await page.getByRole('dialog', { name: 'Вложения' }).waitFor()
    await shoot(page, 'editor-attachments')
    expect(errors).toEqual([])
    await page.close()
  })

  it('the header: the star, a tag, find and replace in the note, the Markdown export', async () => {
    const { page, errors } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Шапка', content: 'один два один' })
    await page.getByRole('button', { name: 'В избранное' }).click()
    await page.getByRole('button', { name: 'Убрать из избранного' }).waitFor()
    await page.getByRole('button', { name: 'Добавить тег' }).click()
    await page.getByLabel('Название тега').fill('проект')
    await page.getByLabel('Название тега').press('Enter')
    await expect.poll(() => page.evaluate((n) => window.__velmar!.fake!.db.get(n)?.tags, id)).toContain('проект')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+f')
    await page.getByPlaceholder('Найти').fill('один')
    await expect.poll(() => page.locator('.find-bar .counter').textContent()).toBe('1 из 2')
    await page.getByRole('button', { name: 'Заменить…' }).click()
    await page.getByPlaceholder('Заменить на').fill('три')
    await shoot(page, 'editor-header-find')
    await page.getByRole('button', { name: 'Все (2)' }).click()
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toBe('три два три')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.find-bar').count()).toBe(0)
    await page.evaluate(() => window.__velmar!.fake!.shell.answers.save.push('/home/anna/Шапка.md'))
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' и ещё')
    await page.getByRole('button', { name: 'Экспорт' }).click()
    await page.getByRole('menuitem', { name: 'Markdown (.md)' }).click()
    await page.getByText('Сохранено: Шапка.md').waitFor()
    expect(await callsOf(page, 'export_note_markdown')).toEqual([{ id, path: '/home/anna/Шапка.md', includeFiles: false }])
    // The export follows the save of what was typed just before.
    expect(await noteContent(page, id)).toBe('три два три и ещё')
    expect(errors).toEqual([])
    await page.close()
  })

  it('follows a link on Ctrl+click only, to the address after the brackets; a picture loads its own address', async () => {
    const { page, errors } = await openSignedIn(browser)
    // The picture is the page's own icon, so that it loads without the network.
    const picture = `${browser.url}/favicon.svg`
    await openNote(page, {
      content: `Начало\n\n![схема с https://decoy.example/a.png](${picture})\n\nСмотрите [сайт https://decoy.example](https://example.org/page) здесь`,
    })
    const link = page.locator('.cm-link')
    await link.waitFor()
    const opened = () => callsOf(page, 'plugin:opener|open_url')
    await link.click()
    expect(await opened()).toEqual([])
    await link.click({ modifiers: ['Control'] })
    await expect.poll(opened).toEqual([{ url: 'https://example.org/page' }])
    expect(await page.locator('.cm-pic img').getAttribute('src')).toBe(picture)
    expect(errors).toEqual([])
    await page.close()
  })

  it('keeps a protected note as it is: no toolbar, no typing, a plain click opens its link', async () => {
    const { page } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Защищённая', content: 'Смотрите [сайт](https://example.org/page) здесь' })
    await page.getByRole('button', { name: 'Защитить от изменений' }).click()
    await page.getByText('Заметка защищена от изменений').waitFor()
    expect(await page.getByRole('button', { name: 'Жирный (Ctrl+B)' }).count()).toBe(0)
    expect(await page.getByLabel('Название').getAttribute('readonly')).not.toBeNull()
    await page.locator('.cm-link').click()
    await expect.poll(() => callsOf(page, 'plugin:opener|open_url')).toEqual([{ url: 'https://example.org/page' }])
    await page.locator('.cm-content').click({ position: { x: 4, y: 8 } })
    expect(await page.evaluate(() => document.activeElement?.classList.contains('cm-content'))).toBe(true)
    await page.keyboard.type('xyz')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Control+b')
    // The host's flush before a window goes: it answers once every save the keys started is written.
    expect(await page.evaluate(() => window.__VELMAR_FLUSH__!())).toBe(true)
    expect(await page.getByText('Заметка защищена от изменений').count()).toBe(1)
    expect(await noteContent(page, id)).toBe('Смотрите [сайт](https://example.org/page) здесь')
    expect(await callsOf(page, 'update_node')).toHaveLength(0)
    await shoot(page, 'editor-protected')
    await page.close()
  })
})

describe('the live preview in Chromium', () => {
  it('draws a showcase note; the box writes [x]; the copy button copies', async () => {
    const { page, errors } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Витрина', content: SHOWCASE })
    await page.locator('.cm-diagram.ready svg').waitFor({ timeout: 20000 })
    expect(await page.locator('.cm-diagram.ready').textContent()).toContain('Начало')
    await page.locator('.cm-math').first().waitFor()
    await shoot(page, 'editor-showcase')
    await page.locator('.cm-check:not(.on)').click()
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toContain('- [x] написать код')
    await page.locator('.cm-copy-h').click()
    await page.locator('.cm-copy-h.done').getByText('Скопировано').waitFor()
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('def main():\n    print("привет")')
    await page.locator('.cm-copy-h:not(.done)').waitFor({ timeout: 4000 })
    expect(await violationsOf(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })

  it('diagram labels fit inside their boxes in the light and the dark scheme', async () => {
    const { page, errors } = await openSignedIn(browser)
    const content = '# Схема\n\n```mermaid\nflowchart LR\n  A[Начало] --> B{Щедрый выбор?}\n  B --> C(Широкий шаг)\n  C --> D[Конец]\n```\n'
    await openNote(page, { name: 'Схема', content })
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme })
      // Switching the scheme draws the diagram again: wait for a drawing not yet looked at.
      const drawn = page.locator('.cm-diagram.ready svg:not([data-seen])')
      await drawn.waitFor({ timeout: 20000 })
      const labels = await drawn.evaluate((svg) => {
        svg.setAttribute('data-seen', '')
        return [...svg.querySelectorAll('.node')].map((node) => {
          const within = (inner: DOMRect, outer: DOMRect) =>
            inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5
          const box = node.querySelector('.label-container, rect, polygon, path')!.getBoundingClientRect()
          // The label's box is as wide as its text was measured; what runs over it is cut off.
          const label = node.querySelector('foreignObject')!
          const text = label.querySelector('p, span')!.getBoundingClientRect()
          return {
            text: label.textContent,
            clipped: !within(text, label.getBoundingClientRect()),
            inside: within(text, box),
          }
        })
      })
      expect(labels.map((l) => l.text)).toEqual(['Начало', 'Щедрый выбор?', 'Широкий шаг', 'Конец'])
      for (const label of labels) expect(label, `${colorScheme}: ${label.text}`).toMatchObject({ clipped: false, inside: true })
      // Taken here rather than by `shoot`, whose switch of scheme would catch the diagram redrawing.
      await mkdir(SCREENSHOTS, { recursive: true })
      await page.screenshot({ path: join(SCREENSHOTS, `editor-diagram-labels-${colorScheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: null })
    expect(errors).toEqual([])
    await page.close()
  })

  it('the diagram panel shows the source on "К тексту"; the picker sets "zig"', async () => {
    const { page } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Схема', content: '```\ncode\n```\n\n```mermaid\nflowchart LR\n  A[Один] --> B[Два]\n```\n\nконец' })
    await page.locator('.cm-diagram.ready svg').waitFor({ timeout: 20000 })
    await page.locator('.cm-diagram').click()
    await page.locator('.mp').waitFor()
    await page.locator('.mp-diagram svg').waitFor({ timeout: 20000 })
    await shoot(page, 'editor-diagram-panel')
    await page.getByRole('button', { name: 'К тексту' }).click()
    await expect.poll(() => page.locator('.cm-diagram').count()).toBe(0)
    expect(await editorText(page)).toContain('flowchart LR')
    await page.locator('.cm-lang-h').first().click()
    await page.getByLabel('Язык блока кода').fill('zig')
    expect(await page.locator('.lang-pop [role=option]').allTextContents()).toEqual(['«zig»zig'])
    await shoot(page, 'editor-picker')
    await page.keyboard.press('Enter')
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toMatch(/^```zig\ncode/)
    await page.close()
  })

  it('a wide code block scrolls sideways as one: the wheel, the scrollbar, the cursor at a line end', async () => {
    const { page, errors } = await openSignedIn(browser)
    const long = 'const answer = ' + Array.from({ length: 40 }, (_, i) => `value${i}`).join(' + ')
    await openNote(page, { name: 'Широкий код', content: `Текст\n\n\`\`\`js\n${long}\nshort()\n${long}\n\`\`\`\n\nконец` })
    const body = page.locator('.cm-fence-n')
    await expect.poll(() => body.count()).toBe(3)
    const offsets = () => body.evaluateAll((ls) => ls.map((l) => l.scrollLeft))
    expect(await page.locator('.cm-sbar.on').count()).toBe(1)
    const box = (await body.nth(1).boundingBox())!
    await page.mouse.move(box.x + 100, box.y + box.height / 2)
    await page.mouse.wheel(120, 0)
    await expect.poll(offsets).toEqual([120, 120, 120])
    // A vertical turn is the page's.
    await page.mouse.wheel(0, 40)
    expect(await offsets()).toEqual([120, 120, 120])
    const thumbLeft = () => page.locator('.cm-sthumb').evaluate((t) => parseFloat((t as HTMLElement).style.left))
    expect(await thumbLeft()).toBeGreaterThan(0)
    await shoot(page, 'editor-fence-scrolled')
    await body.nth(2).click({ position: { x: 60, y: 8 } })
    await page.keyboard.press('End')
    // Being edited, the block shows its marks, and every line of it scrolls with the cursor.
    const edited = () => page.locator('.cm-fence-s').evaluateAll((ls) => ls.map((l) => l.scrollLeft))
    await expect.poll(async () => (await edited())[3], { timeout: 15_000 }).toBeGreaterThan(2000)
    expect(new Set(await edited()).size).toBe(1)
    expect(errors).toEqual([])
    await page.close()
  })

  it('a toolbar formula cancelled with Escape leaves the text; the suggestion closes a fence', async () => {
    const { page } = await openSignedIn(browser)
    const id = await openNote(page, { name: 'Формула' })
    await page.getByLabel('Текст заметки').click()
    await page.keyboard.type('a+b')
    await page.keyboard.press('Shift+Home')
    await page.getByRole('button', { name: 'Формула' }).click()
    await page.locator('.mp .mp-preview .katex').waitFor()
    expect(await page.locator('.mp-title').textContent()).toBe('Формула')
    await shoot(page, 'editor-formula-panel')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('.mp').count()).toBe(0)
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toBe('a+b')
    await page.keyboard.press('End')
    await page.keyboard.type('\n```py')
    await page.locator('.lang-sug').waitFor()
    expect(await page.locator('.lang-sug [role=option]').allTextContents()).toEqual(['Pythonpython'])
    await shoot(page, 'editor-suggestion')
    await page.keyboard.press('Enter')
    await page.keyboard.type('print(1)')
    await expect.poll(() => noteContent(page, id), { timeout: 15_000 }).toBe('a+b\n```python\nprint(1)\n```')
    await page.close()
  })
})
