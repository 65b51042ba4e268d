// What both halves of the note pane benchmark share: the note, the timing run inside the page and
// the figures printed, so that Chromium's and the real window's rows compare.

/** 5,000 lines: 100 code blocks, 50 tables, 200 formulas, 10 diagrams. */
export function bigNote(): string {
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

export interface Timings {
  typing: number[]
  moving: number[]
  /** How many of the typed characters the line with the cursor holds afterwards. */
  typed: number
}

/**
 * Runs in the page with the cursor at the end of a line: `runs` characters typed through the
 * page's own input path, then `runs` moves a line down, each timed to the second frame after it.
 * Self-contained: both halves send its source to the page.
 */
export async function timeInPage(runs: number): Promise<Timings> {
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  const caretLine = () => {
    const at = getSelection()?.anchorNode
    return (at instanceof Element ? at : at?.parentElement)?.closest('.cm-line')?.textContent ?? ''
  }
  const typing: number[] = []
  const moving: number[] = []
  for (let i = 0; i < runs; i++) {
    const t = performance.now()
    document.execCommand('insertText', false, 'ж')
    await frame()
    typing.push(performance.now() - t)
  }
  const typed = [...caretLine()].filter((c) => c === 'ж').length
  const content = document.querySelector('.cm-content')!
  for (let i = 0; i < runs; i++) {
    const t = performance.now()
    content.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true }))
    await frame()
    moving.push(performance.now() - t)
  }
  return { typing, moving, typed }
}

const quantiles = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(1)
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(1)} ms`
}

export function row(engine: string, live: boolean, t: Timings): string {
  return `${engine}, live ${live ? 'on ' : 'off'}: keystroke to paint ${quantiles(t.typing)}; line down to paint ${quantiles(t.moving)} (${t.typed} of ${t.typing.length} typed on the line)`
}
