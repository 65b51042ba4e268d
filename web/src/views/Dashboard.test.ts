import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useBridge } from '../api/bridge'
import { FakeHost } from '../api/fake'
import { ROLE } from '../api/constants'
import { now } from '../lib/time'
import { appStore, loadNodes, startSession } from '../stores/app'
import { mounted, type Mounted } from '../components/testing/mounted'
import Dashboard from './Dashboard.vue'

let view: Mounted | null = null
let fake: FakeHost

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  const db = fake.signIn('anna', 'https://notes.example.org')
  startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
  db.create({ name: 'Черновик', role: ROLE.document, parent_id: null } as never)
})
afterEach(() => {
  view?.unmount()
  view = null
  useBridge(null)
  now.value = Date.now()
})

describe('the dashboard', () => {
  it('counts every event of a library larger than the activity it reads, and an import by its nodes', async () => {
    const log = fake.db.activity
    const ts = Date.now()
    const created = (id: number, src: 'local' | 'import', count = 1) => ({
      id,
      ts,
      kind: 'create' as const,
      node_id: `n${id}`,
      role: ROLE.document,
      name: 'Старая',
      count,
      src,
    })
    log.length = 0
    for (let id = 1; id <= 6000; id++) log.push(created(id, 'local'))
    // An import writes its nodes in batches, one entry each.
    log.push(created(6001, 'import', 500), created(6002, 'import', 500), created(6003, 'import', 200))
    await loadNodes()
    view = await mounted(Dashboard)
    const summary = view.root.querySelector('.summary')!.textContent
    expect(summary).toContain('7\u202f200 событий за квартал')
    expect(summary).toContain('создано 7200')
    expect(view.root.textContent).toContain('Импортировано 1\u202f200 элементов')
  })

  it('ages its relative times with the page clock, not with its own last load', async () => {
    await loadNodes()
    now.value = Date.now()
    appStore.lastSyncAt = now.value
    view = await mounted(Dashboard)
    const status = () => view!.root.querySelector('.status')!.textContent
    const edited = () => view!.root.querySelector('.recent .time')!.textContent
    expect(status()).toContain('синхронизировано только что')
    expect(edited()).toBe('только что')

    // Ten quiet minutes: nothing reloads the dashboard, only the clock ticks.
    now.value += 10 * 60_000
    await nextTick()
    expect(status()).toContain('синхронизировано 10 минут назад')
    expect(edited()).toBe('10 минут назад')

    // A sync finishing after the last load is in the past, not the future.
    appStore.lastSyncAt = now.value - 60_000
    await nextTick()
    expect(status()).toContain('синхронизировано 1 минуту назад')
  })
})
