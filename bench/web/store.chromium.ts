// The application store's reload in Chromium on the scenario build: the bare `list_nodes` answer
// beside `loadNodes` with the sorted children, the tag counts and the favourites over 10,000 nodes
// (a tree of 20 workspaces × 20 categories × 24 notes, tagged). Prints one table; asserts nothing.
import { it } from 'vitest'
import { chromiumForFile } from './start'

const browser = chromiumForFile()

it('measures', async () => {
  const { page } = await browser().open('/')
  await page.waitForFunction(() => window.__velmar !== undefined)
  const rows = await page.evaluate(async () => {
    const v = window.__velmar!
    const app = v.stores.app as typeof import('../../web/src/stores/app')
    const db = v.fake!.signIn('anna', 'https://notes.example.org')
    app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
    const tags = ['работа', 'Работа', 'дом', 'идеи', 'чтение', 'проект 2', 'проект 10']
    let n = 0
    for (let w = 0; w < 20; w++) {
      const ws = db.create({ name: `Воркспейс ${w}`, parent_id: null, role: 1 })
      n++
      for (let c = 0; c < 20; c++) {
        const cat = db.create({ name: `Категория ${c}`, parent_id: ws.id, role: 2 })
        n++
        for (let k = 0; k < 24 && n < 10_000; k++, n++)
          db.create({ name: `Заметка ${k}`, parent_id: cat.id, role: 3, tags: `${tags[k % 7]},${tags[(k + w) % 7]}`, metadata: k % 50 ? null : { fav: k } })
      }
    }
    const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    const time = async (run: () => Promise<unknown>) => {
      const spent: number[] = []
      for (let i = 0; i < 7; i++) {
        const t = performance.now()
        await run()
        spent.push(performance.now() - t)
      }
      return median(spent)
    }
    const bare = await time(() => v.api.listNodes())
    const full = await time(async () => {
      await app.loadNodes()
      void app.childrenOf.value.size
      void app.tagCounts.value.length
      void app.favoriteIds.value.length
    })
    const answer = await v.api.listNodes()
    const derived = await time(async () => {
      app.appStore.nodes = answer.slice()
      void app.childrenOf.value.size
      void app.tagCounts.value.length
      void app.favoriteIds.value.length
    })
    return { nodes: app.appStore.nodes.length, bare, full, derived }
  })
  console.table([
    {
      nodes: rows.nodes,
      'list_nodes (ms)': rows.bare.toFixed(1),
      'loadNodes + derived (ms)': rows.full.toFixed(1),
      'derived alone (ms)': rows.derived.toFixed(1),
      ratio: (rows.full / rows.bare).toFixed(2),
    },
  ])
})
