// The note renderer with forServer in Chromium against bare markdown-it on the same text, and the
// sanitiser's share, for notes of 10 KB, 100 KB and 1 MB with 0, 50 and 200 fences (half of them
// without a language, so detected; every fence's code differs). "first" is the first render of a
// text; "resave" renders it again after one character changed, as the note pane does after typing
// (only the runs of blocks the last render lacked are sanitised again); the sanitiser's figure is
// one pass over the whole HTML. Prints one table; asserts nothing.
import { it } from 'vitest'
import { gridPageForFile } from './start'

const grid = gridPageForFile()

it('measures', async () => {
  const page = await grid().context.newPage()
  await page.goto(grid().url)
  await page.waitForFunction(() => window.__grid !== undefined)
  const rows = await page.evaluate(() => {
    const PROSE =
      '## Раздел\n\nОбычный текст с **жирным**, *курсивом*, ссылкой https://example.org и `кодом`. ' +
      'Формула $a^2 + b^2$ и сноска[^1].\n\n- [x] пункт\n- второй пункт\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n'
    const FENCES = [
      (n: string) => `\`\`\`js\nconst a${n} = [1, 2, 3].map((x) => x * 2)\nconsole.log(a${n})\n\`\`\`\n\n`,
      (n: string) => `\`\`\`\nfunction f${n}(x) { return x + ${n.length} }\nfor (let i = 0; i < 3; i++) f${n}(i)\n\`\`\`\n\n`,
    ]
    let notes = 0
    const note = (bytes: number, fences: number) => {
      const salt = `${notes++}_`
      const blocks = PROSE.length
      const count = Math.ceil(bytes / blocks)
      const every = fences > 0 ? Math.max(1, Math.floor(count / fences)) : Infinity
      let text = ''
      let placed = 0
      for (let i = 0; i < count; i++) {
        text += PROSE
        if (placed < fences && i % every === 0) text += FENCES[placed % 2](salt + placed++)
      }
      while (placed < fences) text += FENCES[placed % 2](salt + placed++)
      return text + '\n[^1]: сноска\n'
    }
    const g = window.__grid
    const time = (f: () => void, runs: number) => {
      f()
      const t = performance.now()
      for (let i = 0; i < runs; i++) f()
      return (performance.now() - t) / runs
    }
    const once = (f: () => void) => {
      const t = performance.now()
      f()
      return performance.now() - t
    }
    let edits = 0
    // Compiles the renderer's code and highlight.js's grammars before anything is timed.
    g.render(note(10_000, 50), true)
    const out: string[] = []
    for (const size of [10_000, 100_000, 1_000_000]) {
      for (const fences of [0, 50, 200]) {
        const text = note(size, fences)
        const runs = size >= 1_000_000 ? 2 : size >= 100_000 ? 4 : 20
        const bare = time(() => g.bare(text), runs)
        const first = once(() => g.render(text, true))
        let full = 0
        for (let i = 0; i < runs; i++) full += once(() => g.render(text + `\n${edits++}`, true))
        full /= runs
        const html = g.rendererOnly(text)
        const sanitise = time(() => g.sanitizeServer(html), runs)
        out.push(
          `${String(size / 1000).padStart(5)} KB ${String(fences).padStart(3)} fences: ` +
            `bare ${bare.toFixed(1)} ms, renderMarkdown first ${first.toFixed(1)} ms (${(first / bare).toFixed(1)}×), ` +
            `resave ${full.toFixed(1)} ms (${(full / bare).toFixed(1)}×), ` +
            `whole-text sanitiser ${sanitise.toFixed(1)} ms (${((100 * sanitise) / first).toFixed(0)} % of first)`,
        )
      }
    }
    return out
  })
  console.log(rows.join('\n'))
  await page.close()
})
