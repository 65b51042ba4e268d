import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, shallowRef, type App } from 'vue'
import { ROLE } from '../../api/constants'
import { blankNode } from '../../api/fake'
import type { LocalNode } from '../../api/types'
import type { SearchResult } from '../../lib/search'
import SearchResults from './SearchResults.vue'
import { FIRST_RESULTS } from './searchRows'

let app: App | null = null
let root: HTMLElement
afterEach(() => {
  app?.unmount()
  root?.remove()
})

const folder = blankNode({ id: 'ws', name: 'Работа', role: ROLE.workspace })
const note = (id: string, name = `Заметка ${id}`) => blankNode({ id, name, role: ROLE.document, parent_id: 'ws' })
const byId = (nodes: LocalNode[]) => new Map([folder, ...nodes].map((n) => [n.id, n]))

function mount(results: SearchResult[]) {
  const shown = shallowRef(results)
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(SearchResults, { results: shown.value, byId: byId(shown.value.map((r) => r.node)) }) })
  app.mount(root)
  return shown
}

const rows = () => [...root.querySelectorAll<HTMLElement>('[data-result-id]')]
const frame = () => new Promise((done) => requestAnimationFrame(done))
async function allDrawn(count: number) {
  while (rows().length < count) await frame()
  return rows()
}

describe('SearchResults', () => {
  it('draws the first rows at once and the rest in later frames, with snippets, marks and paths', async () => {
    const results = Array.from({ length: 100 }, (_, i) => ({ node: note(`n${i}`), snippet: i === 0 ? 'про \u0001кота\u0002 и' : null }))
    mount(results)
    await nextTick()
    expect(rows()).toHaveLength(FIRST_RESULTS)
    const drawn = await allDrawn(100)
    expect(drawn.map((r) => r.dataset.resultId)).toEqual(results.map((r) => r.node.id))
    expect(drawn[0].querySelector('mark')?.textContent).toBe('кота')
    expect(drawn[0].querySelector('.path')?.textContent).toBe('Работа')
  })

  it('keeps every drawn row through a change of one, and starts again from the first chunk on new rows', async () => {
    const results = Array.from({ length: 100 }, (_, i) => ({ node: note(`n${i}`), snippet: null }))
    const shown = mount(results)
    await allDrawn(100)
    const renamed = results.map((r, i) => (i === 50 ? { node: note('n50', 'Новое имя'), snippet: null } : { ...r }))
    shown.value = renamed
    await nextTick()
    expect(rows()).toHaveLength(100)
    expect(rows()[50].querySelector('.name')?.textContent).toBe('Новое имя')
    shown.value = Array.from({ length: 100 }, (_, i) => ({ node: note(`m${i}`), snippet: null }))
    await nextTick()
    expect(rows()).toHaveLength(FIRST_RESULTS)
    expect((await allDrawn(100))[99].dataset.resultId).toBe('m99')
  })
})
