// The application store on the real host and the notes-server double: new notes synced, replaced
// ids followed, the tree order and the texts as JavaScriptCore gives them, and a sync without server.
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { blankNode } from '../../src/api/fake/nodes'
import { sortSiblings } from '../../src/lib/rules'
import { HOST, makeHome, startNotesServer, WEB, type Home, type NotesServer } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')
const REFERENCE = Date.UTC(2026, 11, 16, 9, 0)
const OFFSETS = [-40_000, 30_000, -5 * 60_000, 2 * 60_000, -3 * 3_600_000, -24 * 3_600_000, -5 * 86_400_000, -40 * 86_400_000]
const COUNTS = [0, 1, 2, 5, 11, 14, 19, 21, 22, 101, 111]

/** The texts whose engines may differ: run in the page with the page's modules, and here in V8. */
function textsIn(texts: { relativeTime(ms: number, ref: number): string; plural(n: number, a: string, b: string, c: string): string }) {
  return {
    relative: OFFSETS.map((d) => texts.relativeTime(REFERENCE + d, REFERENCE)),
    plural: COUNTS.map((n) => texts.plural(n, 'one', 'few', 'many')),
  }
}

// Scenario scripts: each is a fresh start of the host's test build on the same folders.
describe.runIf(existsSync(HOST))('the store in the desktop window', () => {
  let server: NotesServer
  let home: Home

  beforeAll(async () => {
    server = await startNotesServer(['demo:demo'])
    home = await makeHome()
    // The host's switch to the token file; without it a sign-in waits on the keyring's prompt.
    home.env.VELMAR_TOKEN_FILE = '1'
  })
  afterAll(async () => {
    await server?.stop()
    await home?.remove()
  })

  it('syncs new notes and follows the ids the server gives them', async () => {
    const out = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `const serverUrl = ${JSON.stringify(server.url)}
      const v = window.__velmar
      const { app, settings } = v.stores
      const login = await v.api.login(serverUrl, 'demo', 'demo')
      app.startSession(login.user, serverUrl, false)
      await app.loadNodes()
      const ids = []
      for (const name of ['Заметка 10', 'Заметка 2', 'ёж']) {
        const node = await app.createAndOpen(3, null)
        await app.renameNode(node.id, name)
        ids.push(node.id)
      }
      app.selectNode(ids[0])
      await app.toggleFavorite(ids[0])
      // As the note pane does: the background sync may have replaced the id already.
      settings.setNoteWidthOf(app.resolveId(ids[0]), 'full')
      await app.runSync()
      const now = app.appStore.selectedId
      return {
        before: ids.map((id) => v.isLocalId(id)),
        selected: now !== ids[0] && app.resolveId(ids[0]) === now,
        view: app.viewKey(now) === ids[0],
        favorite: app.isFavorite(now) && app.favoriteIds.value.length === 1,
        width: Object.keys(settings.uiSettings.noteWidth).join() === now,
        recent: settings.uiSettings.recents[serverUrl][0].id === now,
        pending: app.appStore.pending,
        error: app.appStore.syncError,
        order: app.childrenOf.value.get(null).map((n) => n.name),
        status: app.syncStatus.value.label,
      }`,
    )
    const order = sortSiblings(
      ['Заметка 10', 'Заметка 2', 'ёж'].map((name, i) => blankNode({ id: `n${i}`, name, role: 3 })),
      'manual',
    ).map((n) => n.name)
    expect(out).toEqual({
      before: [true, true, true],
      selected: true,
      view: true,
      favorite: true,
      width: true,
      recent: true,
      pending: 0,
      error: null,
      order,
      status: 'Всё синхронизировано',
    })
    expect(order).toEqual(['ёж', 'Заметка 2', 'Заметка 10'])
  })

  it('words times and counts in JavaScriptCore as in V8', async () => {
    const texts = await import('../../src/lib/time')
    const inWindow = await runScripted(
      home,
      E2E,
      `const [reference, offsets, counts] = ${JSON.stringify([REFERENCE, OFFSETS, COUNTS])}
      const t = window.__velmar.stores.texts
      return {
        relative: offsets.map((d) => t.relativeTime(reference + d, reference)),
        plural: counts.map((n) => t.plural(n, 'one', 'few', 'many')),
      }`,
    )
    expect(inWindow).toEqual(textsIn(texts))
  })

  it('reads a sync without the server as offline', async () => {
    await server.stop()
    const out = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `const v = window.__velmar
      const { app } = v.stores
      const restored = await v.api.restoreSession()
      if (!restored) return { restored }
      app.startSession(restored.user, restored.server_url, false)
      await app.syncAfterRunning()
      // The page's own first sync may still be running.
      await until(() => app.syncStatus.value.label !== 'Синхронизация…', 'the end of the sync')
      return { offline: app.appStore.offline, label: app.syncStatus.value.label, error: app.appStore.syncError }`,
    )
    expect(out).toMatchObject({ offline: true, label: 'Нет связи с сервером' })
  })
})
