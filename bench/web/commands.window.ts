// The page's commands in the real window (JavaScriptCore, the host's test build, the command
// channel): list_nodes of 100 and 10,000 notes with 2,000 characters of text each, and 20 MB
// through add_file and file_data, timed in the page from the call to the decoded answer. The
// same commands in-process are host_files_bench's and local_store_bench's figures.
// By hand, from web/ after the e2e build and the host's test build:
//   xvfb-run -a dbus-run-session -- npx vitest run --config ../bench/web/vitest.config.mjs commands
import { it } from 'vitest'
import { windowForFile } from './start'

const { inWindow } = windowForFile()

/** The median of `runs` timings of `call` in the page, one call to the page for each run. */
async function median(runs: number, call: string): Promise<number> {
  const times: number[] = []
  for (let i = 0; i < runs; i++)
    times.push(
      await inWindow<number>(`const v = window.__velmar
        const t0 = performance.now()
        ${call}
        return performance.now() - t0`),
    )
  times.sort((x, y) => x - y)
  return Math.round(times[Math.floor(runs / 2)] * 100) / 100
}

it('measures', async () => {
  await inWindow(`const v = window.__velmar
    v.setLockScope(true)
    await v.api.lockSet('123456', null)
    await v.api.createLocal('Bench')
    window.benchBytes = new Uint8Array(20 * 1000 * 1000).map((_, i) => i % 251)`)
  const rows: Record<string, unknown>[] = []
  let made = 0
  for (const count of [100, 10_000]) {
    while (made < count) {
      const batch = Math.min(250, count - made)
      await inWindow(
        `const [from, batch] = args
        const text = 'Заметка о коте и котлете. '.repeat(80).slice(0, 2000)
        for (let at = 0; at < batch; at += 50)
          await Promise.all(Array.from({ length: Math.min(50, batch - at) }, (_, i) =>
            window.__velmar.api.createNode({ name: 'Заметка ' + (from + at + i), role: 3, parent_id: null, content: text })))`,
        made,
        batch,
      )
      made += batch
    }
    const listed = await inWindow<number>('return (await window.__velmar.api.listNodes()).length')
    rows.push({ command: 'list_nodes', size: `${listed} nodes`, 'median ms': await median(5, 'await v.api.listNodes()') })
  }
  const add = await median(3, `window.benchFile = (await v.api.addFile(window.benchBytes, 'Большой снимок.png', 'image/png', null)).node.id`)
  const read = await median(3, 'await v.api.fileData(window.benchFile)')
  rows.push({ command: 'add_file', size: '20 MB', 'median ms': add }, { command: 'file_data', size: '20 MB', 'median ms': read })
  console.table(rows)
}, 1_800_000)
