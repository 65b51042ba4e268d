// One script of commands, run on the fake host in the unit tests and on the real host in the
// desktop window. Its records are compared by shape (keys and the JSON types), so
// that the fake cannot drift into answering shapes the host does not.
import { invoke } from './bridge'
import type { Api } from './commands'
import { setLockScope } from './constants'

export type Step = { step: string; value?: unknown; error?: string }

/** Runs the script on a host with nothing stored yet (a fresh data folder). */
export async function runContractScript(api: Api): Promise<Step[]> {
  const steps: Step[] = []
  const run = async <T>(step: string, call: () => Promise<T>): Promise<T | undefined> => {
    try {
      const value = await call()
      steps.push({ step, value: value instanceof Uint8Array ? { bytes: value.length } : value })
      return value
    } catch (e) {
      steps.push({ step, error: String(e) })
      return undefined
    }
  }
  try {
    await run('computer_name', () => api.computerName())
    await run('list_nodes without a session', () => api.listNodes())
    setLockScope(true)
    await run('lock_status', () => api.lockStatus())
    await run('lock_set short', () => api.lockSet('123', null))
    await run('lock_set', () => api.lockSet('123456', null))
    await run('lock_check wrong', () => api.lockCheck('000000'))
    await run('lock_check', () => api.lockCheck('123456'))
    await run('local_info absent', () => api.localInfo())
    await run('create_local blank', () => api.createLocal('  '))
    await run('create_local', () => api.createLocal('Проверка'))
    await run('local_info', () => api.localInfo())
    const nodes = (await run('list_nodes', () => api.listNodes())) ?? []
    const folder = nodes.find((n) => n.role === 2)?.id ?? null
    const note = await run('create_node', () =>
      api.createNode({ name: 'Заметка', parent_id: folder, role: 3, tags: 'a, b', content: 'Текст про кота', content_compiled: '<p>Текст про кота</p>' }),
    )
    const id = note?.id ?? 'missing'
    await run('update_node', () => api.updateNode(id, { content: `Ссылка на #${id} и кота`, color: 2 }))
    await run('get_node', () => api.getNode(id))
    await run('get_node absent', () => api.getNode('local-00000000-0000-4000-8000-000000000000'))
    await run('set_order', () => api.setOrder(id, -1))
    await run('reorder_nodes', () => api.reorderNodes([id]))
    if (folder) await run('move_node into itself', () => api.moveNode(folder, folder))
    const added = await run('add_file', () => api.addFile(new Uint8Array([137, 80, 78, 71, 1, 2, 3]), 'Снимок экрана.png', 'image/png', id))
    const file = added?.node.id ?? 'missing'
    await run('add_file as JSON', () => invoke('add_file', {}, { headers: { 'x-name': 'a.png' } }))
    await run('file_data', () => api.fileData(file))
    await run('thumb_put', () => api.thumbPut(file, '1:7:1', 'image', 'image/png', new Uint8Array([1, 2])))
    await run('thumb_put unknown kind', () => api.thumbPut(file, '1:7:1', 'video' as 'image', '', new Uint8Array([1])))
    await run('thumb_get', () => api.thumbGet(file, '1:7:1'))
    await run('thumb_cache_info', () => api.thumbCacheInfo())
    await run('search_nodes', () => api.search('кота'))
    await run('stats', () => api.stats())
    await run('activity', () => api.activity(0))
    await run('activity_tally', () => api.activityTally([0, 1, Number.MAX_SAFE_INTEGER]))
    await run('link_graph', () => api.linkGraph())
    await run('backlinks', () => api.backlinks(id))
    await run('rename_tag', () => api.renameTag('a', 'c'))
    await run('file_usage', () => api.fileUsage())
    await run('pending_changes', () => api.pendingChanges())
    await run('held_notes', () => api.heldNotes())
    await run('index_state', () => api.indexState())
    await run('storage_base', () => api.storageBase())
    await run('set_storage_base bad', () => api.setStorageBase('ftp://x'))
    await run('set_web_base bad', () => api.setWebBase('ftp://x'))
    await run('sync_now local', () => api.syncNow())
    await run('delete_node', () => api.deleteNode(id))
    await run('unknown command', () => invoke('no_such_command'))
    await run('missing key', () => invoke('get_node', {}))
    await run('bytes to a keyed command', () => invoke('get_node', new Uint8Array([1])))
  } finally {
    setLockScope(false)
  }
  return steps
}

/** The shape of a JSON value: object keys, and the type of each non-null value. */
export function shape(value: unknown): unknown {
  if (value === null || value === undefined) return null
  if (Array.isArray(value)) return value.length ? [shape(value[0])] : []
  if (typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)]))
  return typeof value
}

/** Differences between two shapes; null on either side matches anything, as does an empty list. */
export function shapeDifferences(a: unknown, b: unknown, path = ''): string[] {
  if (a === null || b === null) return []
  if (Array.isArray(a) && Array.isArray(b)) return a.length && b.length ? shapeDifferences(a[0], b[0], `${path}[]`) : []
  if (typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
    // The page reads records by key, so the order of keys is no part of a record's shape.
    const ka = Object.keys(a as object).sort()
    const kb = Object.keys(b as object).sort()
    if (ka.join() !== kb.join()) return [`${path || 'value'}: keys ${JSON.stringify(ka)} vs ${JSON.stringify(kb)}`]
    return ka.flatMap((k) => shapeDifferences((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], `${path}.${k}`))
  }
  return JSON.stringify(a) === JSON.stringify(b) ? [] : [`${path || 'value'}: ${JSON.stringify(a)} vs ${JSON.stringify(b)}`]
}

/** Step by step: the same outcome (a value or an error), errors with the same text, values of the same shape. */
export function compareRuns(fake: Step[], host: Step[]): string[] {
  const out: string[] = []
  const byName = new Map(host.map((s) => [s.step, s]))
  for (const f of fake) {
    const h = byName.get(f.step)
    if (!h) {
      out.push(`${f.step}: missing on the host`)
      continue
    }
    if ((f.error === undefined) !== (h.error === undefined)) {
      out.push(
        `${f.step}: fake ${f.error === undefined ? 'answered' : `failed "${f.error}"`}, host ${h.error === undefined ? 'answered' : `failed "${h.error}"`}`,
      )
    } else if (f.error !== undefined && f.error !== h.error) {
      out.push(`${f.step}: "${f.error}" vs "${h.error}"`)
    } else {
      out.push(...shapeDifferences(shape(f.value), shape(h.value), f.step).map((d) => `${d}`))
    }
  }
  return out
}
