// The note pane in Chromium on the scenario build: a 5,000-line note (100 code blocks, 50 tables,
// 200 formulas, 10 diagrams). Typing at the end of a line, one character at a time, from the input
// to the next painted frame, and cursor moves a line down, with live preview on and off. The save's
// render of a 100 KB note is render.chromium.ts's. Prints one table; asserts nothing.
import { afterAll, beforeAll, it } from 'vitest'
import { startBrowser, type Browser } from '../../web/tests/e2e/harness'
import { openNote, openSignedIn } from '../../web/tests/e2e/notePage'

let browser: Browser

beforeAll(async () => {
  browser = await startBrowser()
})

afterAll(async () => {
  await browser?.close()
})

function bigNote(): string {
  const lines: string[] = []
  const made = { fences: 0, tables: 0, formulas: 0, diagrams: 0 }
  for (let i = 0; lines.length < 5000; i++) {
    lines.push(`## Раздел ${i}`, '', `Текст абзаца ${i} со **словом** и ссылкой https://example.org/${i}.`, '')
    if (made.formulas < 200) lines.push(`Формула $a_${i}^2 + b^2$ и ещё $x_${i}$.`, ''), (made.formulas += 2)
    if (made.fences < 100 && i % 2 === 0) lines.push('```js', `const v${i} = [1, 2, 3].map((x) => x * ${i})`, 'console.log(v' + i + ')', '```', ''), made.fences++
    if (made.tables < 50 && i % 4 === 1) lines.push('| a | b |', '| --- | --- |', `| ${i} | ${i + 1} |`, ''), made.tables++
    if (made.diagrams < 10 && i % 20 === 3) lines.push('```mermaid', 'flowchart LR', `  A${i}[Начало] --> B${i}[Конец]`, '```', ''), made.diagrams++
  }
  return lines.join('\n')
}

const quantiles = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(1)
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(1)} ms`
}

it('measures', async () => {
  const { page } = await openSignedIn(browser)
  await openNote(page, { name: 'Большая', content: bigNote() })
  await page.locator('.cm-content').waitFor()
  await page.waitForTimeout(2000)
  const rows: string[] = []
  for (const live of [true, false]) {
    const pressed = await page.getByRole('button', { name: 'Живой просмотр' }).getAttribute('aria-pressed')
    if ((pressed === 'true') !== live) await page.getByRole('button', { name: 'Живой просмотр' }).click()
    await page.waitForTimeout(1000)
    await page.locator('.cm-line').nth(20).click()
    await page.keyboard.press('End')
    const times = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const typing: number[] = []
      const moving: number[] = []
      for (let i = 0; i < 60; i++) {
        const t = performance.now()
        document.execCommand('insertText', false, 'ж')
        await frame()
        typing.push(performance.now() - t)
      }
      const content = document.querySelector('.cm-content')!
      for (let i = 0; i < 60; i++) {
        const t = performance.now()
        content.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true }))
        await frame()
        moving.push(performance.now() - t)
      }
      return { typing, moving }
    })
    rows.push(`live ${live ? 'on ' : 'off'}: keystroke to paint ${quantiles(times.typing)}; line down to paint ${quantiles(times.moving)}`)
  }
  console.log(rows.join('\n'))
  await page.close()
})
