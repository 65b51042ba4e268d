// The link map's force layout alone, at 1,000 and 5,000 notes (folders of 50, each note linking
// a neighbour and a note far off): one step, and a whole run from the start until it rests.
// By hand, from web/: npx vitest bench --run --root .. --dir ../bench/web layout
import { bench, describe } from 'vitest'
import { blankNode } from '../../web/src/api/fake/nodes'
import { ROLE } from '../../web/src/api/constants'
import { buildGraph, COOL_AT, defaultFilters, filterGraph, layOut, seededRandom, step } from '../../web/src/components/map/graph'

function shown(count: number) {
  const nodes = []
  const ids: string[] = []
  for (let f = 0; ids.length < count; f++) {
    nodes.push(blankNode({ id: `f${f}`, name: `Папка ${f}`, role: ROLE.category }))
    for (let k = 0; k < 50 && ids.length < count; k++) {
      const id = `n${ids.length}`
      ids.push(id)
      nodes.push(blankNode({ id, name: `Заметка ${f}.${k}`, role: ROLE.document, parent_id: `f${f}` }))
    }
  }
  const links = ids.flatMap((id, i): [string, string][] => [
    [id, ids[(i + 1) % ids.length]],
    [id, ids[(i * 7919 + 13) % ids.length]],
  ])
  return filterGraph(buildGraph(nodes, links, {}), defaultFilters())
}

for (const count of [1_000, 5_000]) {
  const graph = shown(count)
  describe(`layout of ${count} notes`, () => {
    const random = seededRandom(1)
    const warm = layOut(null, graph, random)
    for (let i = 0; i < 100; i++) step(warm, random)
    bench('one step, part-way', () => step(warm, random))
    bench(
      'from the start to rest',
      () => {
        const layout = layOut(null, graph, random)
        while (layout.temperature > COOL_AT) step(layout, random)
      },
      { iterations: 2, time: 0 },
    )
  })
}
