// What both halves of the renderer benchmark share: the notes and the timing run inside the page,
// so that Chromium's and the real window's rows compare.

/** The renderer as the page offers it; without `sanitizeServer` the sanitiser's share is the first
 * render less the renderer alone. */
export interface Renderers {
  bare(md: string): string
  render(md: string, forServer: boolean): string
  rendererOnly(md: string): string
  sanitizeServer?(html: string): string
}

/**
 * Runs in the page: notes of 10 KB, 100 KB and 1 MB with 0, 50 and 200 fences (half without a
 * language, so detected; every fence's code differs). "first" is the first render of a text;
 * "resave" renders it again after one character changed, as the note pane does after typing.
 * `cases` are [bytes, fences] pairs; `warm` first compiles the renderer's code and highlight.js's
 * grammars. Self-contained: both halves send its source to the page.
 */
export function renderRows(g: Renderers, cases: [number, number][], warm: boolean): string[] {
  const PROSE =
    '## Раздел\n\nОбычный текст с **жирным**, *курсивом*, ссылкой https://example.org и `кодом`. ' +
    'Формула $a^2 + b^2$ и сноска[^1].\n\n- [x] пункт\n- второй пункт\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n'
  const FENCES = [
    (n: string) => `\`\`\`js\nconst a${n} = [1, 2, 3].map((x) => x * 2)\nconsole.log(a${n})\n\`\`\`\n\n`,
    (n: string) => `\`\`\`\nfunction f${n}(x) { return x + ${n.length} }\nfor (let i = 0; i < 3; i++) f${n}(i)\n\`\`\`\n\n`,
  ]
  let notes = 0
  // Unique per case and call, so that no fence or formula cache holds a note's blocks before it.
  const note = (bytes: number, fences: number) => {
    const salt = `${bytes}_${fences}_${notes++}_${Math.random().toString(36).slice(2)}_`
    const count = Math.ceil(bytes / PROSE.length)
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
  const once = (f: () => void) => {
    const t = performance.now()
    f()
    return performance.now() - t
  }
  const time = (f: () => void, runs: number) => {
    f()
    let total = 0
    for (let i = 0; i < runs; i++) total += once(f)
    return total / runs
  }
  let edits = 0
  if (warm) g.render(note(10_000, 50), true)
  const out: string[] = []
  for (const [size, fences] of cases) {
    {
      const text = note(size, fences)
      const runs = size >= 1_000_000 ? 2 : size >= 100_000 ? 4 : 20
      const bare = time(() => g.bare(text), runs)
      const first = once(() => g.render(text, true))
      let full = 0
      for (let i = 0; i < runs; i++) full += once(() => g.render(text + `\n${edits++}`, true))
      full /= runs
      let sanitiser: string
      if (g.sanitizeServer) {
        const html = g.rendererOnly(text)
        const sanitise = time(() => g.sanitizeServer!(html), runs)
        sanitiser = `whole-text sanitiser ${sanitise.toFixed(1)} ms (${((100 * sanitise) / first).toFixed(0)} % of first)`
      } else {
        const alone = time(() => g.rendererOnly(text + `\n${edits++}`), runs)
        sanitiser = `renderer alone ${alone.toFixed(1)} ms, the rest ${(100 - (100 * alone) / full).toFixed(0)} % of resave`
      }
      out.push(
        `${String(size / 1000).padStart(5)} KB ${String(fences).padStart(3)} fences: ` +
          `bare ${bare.toFixed(1)} ms, renderMarkdown first ${first.toFixed(1)} ms (${(first / bare).toFixed(1)}×), ` +
          `resave ${full.toFixed(1)} ms (${(full / bare).toFixed(1)}×), ${sanitiser}`,
      )
    }
  }
  return out
}

/** Every case of the table, in its order. */
export const RENDER_CASES: [number, number][] = [10_000, 100_000, 1_000_000].flatMap((size) =>
  [0, 50, 200].map((fences): [number, number] => [size, fences]),
)
