// What both halves of the note pane benchmark share: the notes, the timing runs inside the page and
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

const LINES = 5000

/** A note of one kind, 5,000 lines, and the line (1-based) the typing happens at the end of: the middle one of its kind. */
export interface KindNote {
  kind: string
  text: string
  line: number
}

function built(kind: string, make: (i: number) => string[], typeAt: (line: string) => boolean): KindNote {
  const lines: string[] = []
  for (let i = 0; lines.length < LINES; i++) lines.push(...make(i))
  const middle = Math.floor(lines.length / 2)
  let line = middle
  while (line < lines.length && !typeAt(lines[line])) line++
  return { kind, text: lines.join('\n'), line: line + 1 }
}

/** Prose, one list, tables and formulas, each 5,000 lines. */
export function kindNotes(): KindNote[] {
  return [
    built('prose', (i) => (i % 10 === 0 ? [`## Глава ${i}`, ''] : [`Абзац ${i}: обычный текст со **словом**, *курсивом* и ссылкой https://example.org/${i}.`, '']), (l) => l.startsWith('Абзац')),
    built('list', (i) => (i % 5 === 4 ? [`  - вложенный пункт ${i}`] : i % 7 === 3 ? [`- [ ] задача ${i} со **словом**`] : [`- пункт ${i} со *словом* и \`кодом\``]), (l) => l.startsWith('- пункт')),
    built('table', (i) => ['| Имя | Число | Заметка |', '| --- | ---: | --- |', ...Array.from({ length: 16 }, (_, r) => `| строка ${i}.${r} | ${r * i} | текст ${r} |`), '', `Текст между таблицами ${i}.`, ''], (l) => l.startsWith('| строка')),
    built('formula', (i) => ['$$', `\\int_0^{${i}} x^2 \\, dx = \\frac{${i}^3}{3}`, '$$', '', `Строка с формулой $a_{${i}}^2 + b^2$ и $\\sqrt{${i}}$.`, ''], (l) => l.startsWith('Строка')),
  ]
}

/** About 1 MB: the 5,000-line note of every construct, again and again. */
export function megabyteNote(): string {
  const one = bigNote()
  return Array.from({ length: Math.ceil(1_000_000 / one.length) }, () => one).join('\n\n')
}

export interface Timings {
  typing: number[]
  moving: number[]
  /** How many of the typed characters the line with the cursor holds afterwards. */
  typed: number
}

/**
 * Runs in the page with the cursor at the end of a line: `runs` characters typed through the
 * page's own input path, then `runs` moves a line down, each timed to the end of the first frame
 * painted after it (a task queued from that frame's animation callback runs after its paint).
 * `line`, when given, first puts the cursor at the end of that line of the editor's text.
 * Self-contained: both halves send its source to the page.
 */
export async function timeInPage(runs: number, line?: number): Promise<Timings> {
  const painted = () =>
    new Promise<void>((done) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => done()
        channel.port2.postMessage(null)
      }),
    )
  const caretLine = () => {
    const at = getSelection()?.anchorNode
    return (at instanceof Element ? at : at?.parentElement)?.closest('.cm-line')?.textContent ?? ''
  }
  const content = document.querySelector('.cm-content') as HTMLElement & { cmTile?: { root?: { view?: any } } }
  if (line !== undefined) {
    const view = content.cmTile!.root!.view
    // A note loaded while the editor kept the focus starts as if unfocused: focus it again.
    view.contentDOM.blur()
    for (let i = 0; i < 5; i++) await painted()
    view.focus()
    for (let i = 0; i < 5; i++) await painted()
    view.dispatch({ selection: { anchor: view.state.doc.line(line).to }, scrollIntoView: true })
    for (let i = 0; i < 5; i++) await painted()
  }
  const typing: number[] = []
  const moving: number[] = []
  for (let i = 0; i < runs; i++) {
    await painted()
    const t = performance.now()
    document.execCommand('insertText', false, 'ж')
    await painted()
    typing.push(performance.now() - t)
  }
  const typed = [...caretLine()].filter((c) => c === 'ж').length
  for (let i = 0; i < runs; i++) {
    await painted()
    const t = performance.now()
    content.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true }))
    await painted()
    moving.push(performance.now() - t)
  }
  return { typing, moving, typed }
}

/**
 * Runs in the page: from the moment the note is chosen to the end of the first frame painted
 * with its text in the editor, and the longest task in between. `choose` selects the note.
 * Self-contained: both halves send its source to the page.
 */
export async function timeOpen(mark: string, choose: () => void): Promise<{ open: number; longest: number }> {
  let longest = 0
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration)
  })
  try {
    observer.observe({ type: 'longtask' })
  } catch {
    // WebKit has no long tasks.
  }
  const painted = () =>
    new Promise<void>((done) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => done()
        channel.port2.postMessage(null)
      }),
    )
  const t = performance.now()
  choose()
  for (;;) {
    await painted()
    if (document.querySelector('.cm-content')?.textContent?.includes(mark)) break
    if (performance.now() - t > 60_000) throw new Error('the note did not show')
  }
  const open = performance.now() - t
  await new Promise((r) => setTimeout(r, 0))
  observer.disconnect()
  return { open, longest }
}

const quantiles = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(1)
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(1)} ms`
}

export function row(engine: string, live: boolean, t: Timings, what = 'mixed'): string {
  return `${engine}, ${what.padEnd(7)} live ${live ? 'on ' : 'off'}: keystroke to paint ${quantiles(t.typing)}; line down to paint ${quantiles(t.moving)} (${t.typed} of ${t.typing.length} typed on the line)`
}

export function openRow(engine: string, bytes: number, t: { open: number; longest: number }): string {
  const longest = t.longest > 0 ? `, longest task ${t.longest.toFixed(0)} ms` : ''
  return `${engine}, open a ${(bytes / 1e6).toFixed(2)} MB note, live on: ${t.open.toFixed(0)} ms to the first frame with its text${longest}`
}
