// Three computers on one account, each its own window, data folders and session bus, against the
// notes-server double. On the first, a workspace with two categories and a note inside is made
// in the tree while the first sync runs; the other two then take turns editing that note with two
// other writers of the server, one that keeps the metadata as it found it and one that drops the
// sync marks. After every round each computer holds what the server holds, byte for byte, with
// no conflict copy, no warning and nothing waiting to be sent.
import { type ChildProcess } from 'node:child_process'
import { createServer, request } from 'node:http'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { isLocalId } from '../../src/api/constants'
import {
  hostAllowsAutomation,
  inPage,
  LONG,
  makeHome,
  ownBus,
  screenshot,
  signIn,
  startApp,
  startNotesServer,
  syncUntilSent,
  typeKeys,
  WEB,
  type App,
  type Home,
  type NotesServer,
  type Window,
} from './harness'

const E2E = join(WEB, 'dist-e2e')
// Notes made on the server before: the first sync takes them in while the first computer's user
// starts working, and the tree is longer than the window shows.
const SEEDED = 400
const ROUNDS = 3

interface ServerNode {
  id: string
  parent_id: string | null
  name: string
  role: number
  content: string | null
  metadata: Record<string, unknown> | null
  [field: string]: unknown
}

/** Another client of the server, signed in to the same account through its own API. */
class OtherClient {
  private constructor(
    private readonly url: string,
    private readonly cookie: string,
    readonly userId: string,
  ) {}

  static async signIn(url: string, username: string, password: string): Promise<OtherClient> {
    const res = await fetch(`${url}/api/auth`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username, password }),
    })
    if (!res.ok) throw new Error(`sign-in answered ${res.status}`)
    const cookie = res.headers
      .getSetCookie()
      .map((c) => c.split(';')[0])
      .join('; ')
    const { result } = (await res.json()) as { result: { id: string } }
    return new OtherClient(url, cookie, result.id)
  }

  private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${this.url}/api/${path}`, {
      method,
      headers: { Cookie: this.cookie, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}: ${text}`)
    return (JSON.parse(text) as { result: T }).result
  }

  create(fields: Pick<ServerNode, 'name' | 'role' | 'parent_id' | 'content'>): Promise<ServerNode> {
    return this.call('POST', 'nodes', { id: '', user_id: '', access: 0, created_timestamp: 0, updated_timestamp: 0, ...fields })
  }

  async get(id: string): Promise<ServerNode> {
    return (await this.call<{ node: ServerNode }>('GET', `nodes/${id}`)).node
  }

  put(node: ServerNode): Promise<ServerNode> {
    return this.call('PUT', `nodes/${node.id}`, node)
  }

  /** Every node of the account with its text, listed as the comparison wants it. */
  async tree(): Promise<string> {
    const listed = await this.call<ServerNode[]>('GET', `nodes/user/${this.userId}`)
    // One at a time: the double serves a few connections at once.
    const full: ServerNode[] = []
    for (const n of listed) full.push(await this.get(n.id))
    return treeText(full)
  }
}

/** A request the proxy holds: `came` settles when it arrives, `release()` lets it go on. */
function gate() {
  let arrived!: () => void
  let release!: () => void
  const came = new Promise<void>((done) => (arrived = done))
  const released = new Promise<void>((done) => (release = done))
  return { came, release, arrived, released }
}

function isWorkspaceCreate(method: string | undefined, path: string | undefined, body: Buffer): boolean {
  if (method !== 'POST' || path !== '/api/nodes') return false
  try {
    return (JSON.parse(body.toString()) as { role?: number }).role === 1
  } catch {
    return false
  }
}

/**
 * A stand-in for the server on loopback that passes every request on, but holds the first sync's
 * listing (`first`), the first create of a workspace (`create`) and the request after its answer
 * (`next`), each until released: what is made in the meantime is made while the first sync runs,
 * while that create is on its way, or after its answer but before the run's report.
 */
async function holdingProxy(target: string) {
  const to = new URL(target)
  const first = gate()
  const create = gate()
  const next = gate()
  let listed = false
  let stage: 'create' | 'answer' | 'next' | 'done' = 'create'
  const proxy = createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (chunk: Buffer) => chunks.push(chunk))
    req.on('end', async () => {
      const body = Buffer.concat(chunks)
      let held = false
      if (!listed && req.method === 'GET' && req.url?.startsWith('/api/nodes/user/')) {
        listed = true
        first.arrived()
        await first.released
      } else if (stage === 'create' && isWorkspaceCreate(req.method, req.url, body)) {
        stage = 'answer'
        held = true
        create.arrived()
        await create.released
      } else if (stage === 'next') {
        stage = 'done'
        next.arrived()
        await next.released
      }
      const out = request({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers: req.headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers)
        answer.pipe(res)
        if (held) answer.on('end', () => (stage = 'next'))
      })
      out.on('error', () => res.destroy())
      out.end(body)
    })
  })
  await new Promise<void>((done) => proxy.listen(0, '127.0.0.1', done))
  const { port } = proxy.address() as { port: number }
  return {
    url: `http://127.0.0.1:${port}`,
    first,
    create,
    next,
    close: () => new Promise<void>((done) => proxy.close(() => done())),
  }
}

/** The fields both sides must agree on, in one text: equal texts are byte-identical trees. */
function treeText(nodes: Array<Pick<ServerNode, 'id' | 'parent_id' | 'name' | 'role' | 'content'>>): string {
  return JSON.stringify(nodes.map((n) => [n.id, n.parent_id, n.role, n.name, n.content ?? '']).sort((a, b) => String(a[0]).localeCompare(String(b[0]))))
}

/** The rows of two tree texts that differ, the first few of them. */
function differences(expected: string, actual: string): string[] {
  const rows = (text: string) => new Set((JSON.parse(text) as unknown[]).map((row) => JSON.stringify(row)))
  const want = rows(expected)
  const have = rows(actual)
  return [...[...want].filter((r) => !have.has(r)).map((r) => `missing ${r}`), ...[...have].filter((r) => !want.has(r)).map((r) => `extra ${r}`)].slice(0, 10)
}

/**
 * The computer's own view: its node list and each node's text through get_node, what it still
 * has to send, the conflict notices and every sync report since `watchSyncs`.
 */
interface ComputerState {
  tree: string
  unsent: string[]
  pending: number
  status: string
  notices: string[]
  conflicts: unknown[]
  warnings: string[]
  errors: string[]
  failures: string[]
}

const STATE = `const v = window.__velmar
  const { app } = v.stores
  const listed = await v.api.listNodes()
  const full = []
  for (const n of listed) full.push(await v.api.getNode(n.id))
  const tree = JSON.stringify(full.filter((n) => !n.deleted)
    .map((n) => [n.id, n.parent_id, n.role, n.name, n.content ?? ''])
    .sort((a, b) => String(a[0]).localeCompare(String(b[0]))))
  const reports = window.__reports ?? []
  return {
    tree,
    unsent: full.filter((n) => n.dirty || n.deleted || v.isLocalId(n.id)).map((n) => n.name + ' ' + n.id),
    pending: await v.api.pendingChanges(),
    status: document.querySelector('button.status')?.innerText ?? '',
    notices: app.appStore.notices.map((n) => n.text),
    conflicts: reports.flatMap((r) => r.conflicts),
    warnings: reports.flatMap((r) => r.warnings).filter((w) => !w.startsWith('files waiting')),
    errors: reports.flatMap((r) => r.errors),
    failures: window.__failures ?? [],
  }`

async function stateOf(window: Window): Promise<ComputerState> {
  return inPage<ComputerState>(window, STATE)
}

/** Keeps every report and failure of a sync from now on, the host's own runs included. */
async function watchSyncs(window: Window): Promise<void> {
  await inPage(
    window,
    `window.__reports = []
    window.__failures = []
    await window.__VELMAR__.listen('sync-finished', (e) => window.__reports.push(e.payload))
    await window.__VELMAR__.listen('sync-failed', (e) => window.__failures.push(String(e.payload)))`,
  )
}

/** Syncs until the computer's node with this id has the server's text. */
async function syncUntilText(window: Window, id: string, content: string): Promise<void> {
  await inPage(
    window,
    `const [id, content] = args
    await syncUntil(async () => (await window.__velmar.api.getNode(id))?.content === content, 'the text of ' + id)
    await window.__velmar.stores.app.loadNodes()`,
    id,
    content,
  )
}

const treeRow = (window: Window, name: string) => window.$(`//div[@role="treeitem"][.//*[normalize-space()="${name}"]]`)

/** Finds the note through the sidebar's search and types at the end of its text, as a user would. */
async function typeAtEnd(window: Window, id: string, name: string, text: string): Promise<void> {
  await (await window.$('input[aria-label="Поиск по заметкам, файлам и тегам"]')).setValue(name)
  const result = await window.$(`[data-result-id="${id}"]`)
  await result.waitForClickable(LONG)
  await result.click()
  const content = await window.$('section.pane[data-loaded="true"] .cm-content')
  await content.waitForDisplayed(LONG)
  await content.click()
  await window.keys(['Control', 'End'])
  await typeKeys(window, text)
  await inPage(
    window,
    `const [text] = args
    const { app } = window.__velmar.stores
    const id = app.resolveId(app.appStore.selectedId)
    await until(async () => (await window.__velmar.api.getNode(id))?.content?.endsWith(text), 'the typing saved')`,
    text,
  )
}

describe.runIf(hostAllowsAutomation())('three computers on one account in the desktop window', () => {
  let server: NotesServer
  let proxy: Awaited<ReturnType<typeof holdingProxy>>
  let other: OtherClient
  const homes: Home[] = []
  const apps: App[] = []
  const buses: ChildProcess[] = []

  beforeAll(async () => {
    server = await startNotesServer(['anna:pw'])
    proxy = await holdingProxy(server.url)
    other = await OtherClient.signIn(server.url, 'anna', 'pw')
    const archive = await other.create({ name: 'Архив', role: 1, parent_id: null, content: null })
    const old = await other.create({ name: 'Старое', role: 2, parent_id: archive.id, content: null })
    for (let i = 0; i < SEEDED; i++) await other.create({ name: `Запись ${i}`, role: 3, parent_id: old.id, content: `Текст записи ${i}.\n`.repeat(20) })
    for (let i = 0; i < 3; i++) {
      homes.push(await makeHome())
      // The first uses the bus the run was started with.
      if (i > 0) buses.push(await ownBus(homes[i]))
      apps.push(await startApp(homes[i], { assets: E2E }))
      await apps[i].window.setTimeout({ script: 150_000 })
    }
  })
  afterAll(async () => {
    for (const app of apps) await app.close()
    for (const bus of buses) bus.kill()
    for (const home of homes) await home.remove()
    for (const held of [proxy?.first, proxy?.create, proxy?.next]) held?.release()
    await proxy?.close()
    await server?.stop()
  })

  it("ends with every computer holding the server's tree and texts, byte for byte", async () => {
    const [a, b, c] = apps.map((app) => app.window)

    // A, through the proxy: signed in, a workspace is made while the first sync is taking the
    // archive in; a category while the workspace's create is on its way, and the other category
    // and the note after its answer, before the run is over.
    await signIn(a, proxy.url, 'anna', 'pw')
    await watchSyncs(a)
    await proxy.first.came
    await (await a.$('button[aria-label="Создать другое"]')).click()
    // Each click opens what it made: the next one waits for the selection to move there.
    const selected = () => inPage<string | null>(a, `const { app } = window.__velmar.stores; return app.resolveId(app.appStore.selectedId)`)
    const movedFrom = (before: string | null) => a.waitUntil(async () => (await selected()) !== before, { ...LONG, timeoutMsg: 'the selection did not move' })
    const folderAdd = async (label: string) => {
      const before = await selected()
      const button = await a.$(`//div[contains(@class, "folder")]//button[contains(., "${label}")]`)
      await button.waitForClickable(LONG)
      await button.click()
      await movedFrom(before)
    }
    let before = await selected()
    await (await a.$('//button[@role="menuitem"][contains(., "Воркспейс")]')).click()
    await movedFrom(before)
    expect(await inPage<boolean>(a, `return window.__velmar.stores.app.appStore.syncing`)).toBe(true)
    proxy.first.release()
    await proxy.create.came
    await folderAdd('Новая категория')
    const workspaceIds = () =>
      inPage<string[]>(a, `return (await window.__velmar.api.listNodes()).filter((n) => n.role === 1 && n.name === 'Новый воркспейс').map((n) => n.id)`)
    // The category names the workspace by the id it has until its create is answered.
    expect((await workspaceIds()).map(isLocalId)).toEqual([true])
    proxy.create.release()
    await proxy.next.came
    // Answered and stored under the server's id; the run and its report are not over.
    expect((await workspaceIds()).map(isLocalId)).toEqual([false])
    before = await selected()
    await (await treeRow(a, 'Новый воркспейс')).click()
    await movedFrom(before)
    await folderAdd('Новая категория')
    await folderAdd('Новая заметка')
    const title = await a.$('input[aria-label="Название"]')
    await title.waitForDisplayed(LONG)
    await inPage(a, `await until(() => document.activeElement === document.querySelector('input[aria-label="Название"]'), 'the title focused')`)
    await typeKeys(a, 'План')
    await a.keys('Enter')
    await inPage(
      a,
      `await until(() => document.querySelector('section.pane[data-loaded="true"]') && document.activeElement?.closest('.cm-content'), 'the editor focused')`,
    )
    await typeKeys(a, 'Первая строка')
    await inPage(
      a,
      `const v = window.__velmar
      const { app } = v.stores
      const id = app.resolveId(app.appStore.selectedId)
      await until(async () => (await v.api.getNode(id))?.content === 'Первая строка', 'the text saved')`,
    )
    proxy.next.release()
    await syncUntilSent(a)

    const made = await inPage<Array<{ id: string; parent_id: string | null; name: string; role: number }>>(
      a,
      `return (await window.__velmar.api.listNodes()).filter((n) => n.role !== 3 || n.name === 'План')
        .filter((n) => !['Архив', 'Старое'].includes(n.name))
        .map(({ id, parent_id, name, role }) => ({ id, parent_id, name, role }))`,
    )
    const workspace = made.find((n) => n.role === 1)!
    const categories = made.filter((n) => n.role === 2)
    const note = made.find((n) => n.name === 'План')!
    expect(workspace.parent_id).toBeNull()
    expect(categories.map((n) => [n.name, n.parent_id])).toEqual([
      ['Новая категория', workspace.id],
      ['Новая категория', workspace.id],
    ])
    expect(categories.map((n) => n.id)).toContain(note.parent_id)
    expect((await other.get(note.id)).content).toMatch(/Первая строка$/)

    // B and C join; then, round by round, each types into the note and another writer of the
    // server edits it after them, one keeping the metadata it found and one without the sync marks.
    for (const window of [b, c]) {
      await signIn(window, server.url, 'anna', 'pw')
      await watchSyncs(window)
      await syncUntilText(window, note.id, (await other.get(note.id)).content!)
    }
    const writers: Array<[string, (node: ServerNode) => void]> = [
      ['keeps', () => {}],
      [
        'drops',
        (node) => {
          if (!node.metadata) return
          delete node.metadata.sync_lineage
          delete node.metadata.sync_write
        },
      ],
    ]
    for (let round = 0; round < ROUNDS; round++) {
      for (const [computer, window, [writer, metadata]] of [
        ['B', b, writers[0]],
        ['C', c, writers[1]],
      ] as const) {
        await syncUntilText(window, note.id, (await other.get(note.id)).content!)
        await typeAtEnd(window, note.id, 'План', ` ${computer}${round}`)
        await syncUntilSent(window)
        const found = await other.get(note.id)
        expect(found.content).toMatch(new RegExp(` ${computer}${round}$`))
        metadata(found)
        found.content += ` ${writer}${round}`
        await other.put(found)
        await syncUntilText(window, note.id, found.content!)
      }
    }

    // Every computer syncs once more after the last change; then all agree with the server.
    const expected = await other.tree()
    for (const window of [a, b, c]) await syncUntilText(window, note.id, (await other.get(note.id)).content!)
    const states = await Promise.all([a, b, c].map((window) => stateOf(window)))
    for (const [i, state] of states.entries()) {
      const name = 'ABC'[i]
      expect(differences(expected, state.tree), `${name}'s tree and texts against the server's`).toEqual([])
      expect({ unsent: state.unsent, pending: state.pending, notices: state.notices }, name).toEqual({ unsent: [], pending: 0, notices: [] })
      expect({ conflicts: state.conflicts, warnings: state.warnings, errors: state.errors, failures: state.failures }, name).toEqual({
        conflicts: [],
        warnings: [],
        errors: [],
        failures: [],
      })
      expect(state.status, name).not.toMatch(/не отправлен/)
      expect(state.tree, name).not.toContain('конфликт')
    }
    for (const [i, window] of [a, b, c].entries()) await screenshot(window, `three-computers-${'abc'[i]}`)
  }, 600_000)
})
