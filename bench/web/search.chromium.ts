// The sidebar's search as the user types, in Chromium on the scenario build, at 5,000 and 50,000
// notes (workspaces × categories × notes, so every row has a path). The host's answer is a fixed
// list of 100 hits handed over at once, so the figures are the page's own work: from the key to
// the next painted frame, and from the answer to the painted rows. With VELMAR_BENCH_BASE naming
// another scenario build (dist-e2e of an earlier checkout) both are measured in the same run.
// By hand, from web/ after the e2e build: npx vitest run --config ../bench/web/vitest.config.mjs search
import { it } from 'vitest'
import { startBrowser } from '../../web/tests/e2e/harness'

const builds: Array<[string, string | undefined]> = [['this build', undefined]]
if (process.env.VELMAR_BENCH_BASE) builds.unshift(['base build', process.env.VELMAR_BENCH_BASE])

interface Figures {
  key: number[]
  answer: number[]
  rows: number
}

async function measure(outDir: string | undefined, notes: number): Promise<Figures> {
  const browser = await startBrowser(outDir)
  try {
    const { page } = await browser.open('/')
    await page.waitForFunction(() => window.__velmar !== undefined)
    return await page.evaluate(async (count) => {
      const v = window.__velmar!
      const app = v.stores.app as typeof import('../../web/src/stores/app')
      const db = v.fake!.signIn('anna', 'https://notes.example.org')
      app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
      const ids: string[] = []
      for (let w = 0; ids.length < count; w++) {
        const ws = db.create({ name: `Воркспейс ${w}`, parent_id: null, role: 1 })
        for (let c = 0; c < 10 && ids.length < count; c++) {
          const cat = db.create({ name: `Категория ${w}.${c}`, parent_id: ws.id, role: 2 })
          for (let k = 0; k < 100 && ids.length < count; k++)
            ids.push(db.create({ name: `Заметка ${w}.${c}.${k}`, parent_id: cat.id, role: 3, tags: k % 2 ? 'работа' : null }).id)
        }
      }
      await app.loadNodes()
      // The start's own requests (dashboard, list) settle first.
      await new Promise((r) => setTimeout(r, 3000))
      // Hits spread over the list, as a real answer's are.
      const hits = Array.from({ length: 100 }, (_, i) => ({ id: ids[(i * 7919) % ids.length], snippet: `текст \u0001план\u0002 ${i}`, score: -1 }))
      let answered = 0
      ;(v.api as { search: unknown }).search = async () => {
        answered = performance.now()
        return hits
      }
      // The next frame's callbacks, then a task: it runs once that frame is painted.
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
      const input = document.querySelector<HTMLInputElement>('input[type=search], .search input')!
      const rowsShown = () => document.querySelectorAll('[data-result-id]').length
      const key: number[] = []
      const answer: number[] = []
      let text = ''
      for (let i = 0; i < 12; i++) {
        text += 'план'[i % 4]
        answered = 0
        const t = performance.now()
        input.value = text
        input.dispatchEvent(new Event('input', { bubbles: true }))
        await frame()
        key.push(performance.now() - t)
        while (!answered) await new Promise((r) => setTimeout(r, 5))
        // The rows are painted once the frame after the answer's render has run.
        await frame()
        answer.push(performance.now() - answered)
      }
      return { key, answer, rows: rowsShown() }
    }, notes)
  } finally {
    await browser.close()
  }
}

const at = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))].toFixed(1)

it('measures', async () => {
  const rows = []
  for (const [name, dir] of builds)
    for (const notes of [5_000, 50_000]) {
      const f = await measure(dir, notes)
      rows.push({ build: name, notes, rows: f.rows, 'key to paint median ms': at(f.key, 0.5), 'key max ms': at(f.key, 1), 'answer to paint median ms': at(f.answer, 0.5), 'answer max ms': at(f.answer, 1) })
    }
  console.table(rows)
}, 1_800_000)
