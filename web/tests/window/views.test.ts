// The dashboard, the link map, the folder board and the transfer commands in the real window, in
// the local storage: counts as the host gives them, a board move kept over a fresh start, and a
// backup written as a real ZIP file and imported into a folder.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { HOST, makeHome, startNotesServer, TOTP_IN_PAGE, WEB, type Home } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')
let home: Home | null = null
let moved: Home | null = null
afterAll(async () => {
  await home?.remove()
  await moved?.remove()
})

describe.runIf(existsSync(HOST))('the views in the desktop window (scenario scripts)', () => {
  it('counts, draws and keeps a board move over a fresh start, then exports and imports a backup', async () => {
    home = await makeHome()
    const zip = join(home.dir, 'backup.zip')
    const first = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `const v = window.__velmar
      const { app } = v.stores
      await enterLocal('Аня')
      const ws = await v.api.createNode({ name: 'Работа', role: 1, parent_id: null })
      const cat = await v.api.createNode({ name: 'Планы', role: 2, parent_id: ws.id })
      const a = await v.api.createNode({ name: 'Цели', role: 3, parent_id: cat.id, content: 'раз два три' })
      await v.api.createNode({ name: 'Шаги', role: 3, parent_id: cat.id, content: 'см. #' + a.id })
      await v.api.addFile(new Uint8Array([104, 105]), 'заметка.txt', 'text/plain', a.id)
      await app.loadNodes()
      const stats = await v.api.stats()
      app.selectNode(null)
      app.showDashboard()
      const tiles = await until(() => {
        const t = [...document.querySelectorAll('.tile .value')].map((e) => e.textContent.trim())
        return t.length && t[0] === String(stats.notes) ? t : null
      }, 'the tiles')
      app.showMap()
      const graph = await v.api.linkGraph()
      const head = await until(() => { const t = document.querySelector('.map .count')?.textContent; return t && /1 связь/.test(t) ? t : null }, 'the map ' + JSON.stringify(graph))
      const canvas = document.querySelector('.map canvas')
      // The layout's worker is a module of the page's own, loaded under its policy.
      const laidOut = await until(() => canvas?.dataset.settled === 'true' && (canvas.dataset.layout ?? 'page'), 'the map at rest')
      app.selectNode(cat.id)
      const boardTab = await until(() => [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.trim() === 'Доска'), 'the board tab')
      boardTab.click()
      const card = await until(() => document.querySelector('[data-col="0"] .card'), 'a card')
      card.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', altKey: true, bubbles: true }))
      const moved = await until(async () => (await v.api.getNode(cat.id)).metadata?.kanban, 'the stored board')
      const exported = await v.api.exportBackup(${JSON.stringify(zip)}, true, null)
      return { stats, tiles, head, canvas: !!canvas && canvas.width > 0, laidOut, moved, cat: cat.id, ws: ws.id, exported }`,
    )
    const stats = first.stats as { notes: number; files: number; words: number }
    expect(stats).toMatchObject({ notes: 2, files: 1 })
    expect(first.tiles).toEqual([String(stats.notes), String(stats.words), String(stats.files), expect.any(String)])
    expect(first.head).toContain('2 заметки · 1 связь')
    expect(first.canvas).toBe(true)
    expect(first.laidOut).toBe('worker')
    expect(Object.values((first.moved as { cardColumns: Record<string, string> }).cardColumns)).toEqual(['1'])
    // Notes and folders together: the storage's own workspace and category, ours, two notes.
    expect(first.exported).toMatchObject({ notes: 6, files: 1 })
    const listing = execFileSync('zipinfo', ['-1', zip], { encoding: 'utf8' })
    expect(listing.split('\n')).toEqual(expect.arrayContaining(['documents.json', 'manifest.json', expect.stringMatching(/^files\/.*_заметка\.txt$/)]))

    const second = await runScripted<Record<string, unknown>>(
      home,
      E2E,
      `const v = window.__velmar
      const { app } = v.stores
      await enterLocal()
      app.selectNode(${JSON.stringify(first.cat)})
      const boardTab = await until(() => [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.trim() === 'Доска'), 'the board tab')
      boardTab.click()
      const column = await until(() => document.querySelector('[data-col="1"] .card')?.textContent, 'the moved card')
      const folder = await v.api.createNode({ name: 'Импорт', role: 2, parent_id: ${JSON.stringify(first.ws)} })
      const report = await v.api.importArchive(${JSON.stringify(zip)}, { parent: folder.id, skip_existing: false, preserve_timestamps: true, extract_front_matter: true })
      return { column, report }`,
    )
    expect(second.column).toMatch(/Цели|Шаги/)
    expect(second.report).toMatchObject({ notes: 2 })
  })

  it('moves the local storage to the notes server with a second factor from the app', async () => {
    // The secret an authenticator app was given for anna.
    const secret = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP'
    const server = await startNotesServer([`anna:pw:${secret}`])
    moved = await makeHome()
    try {
      const out = await runScripted<Record<string, unknown>>(
        moved,
        E2E,
        `${TOTP_IN_PAGE}
        const v = window.__velmar
        const { app } = v.stores
        await enterLocal('Аня')
        const [url, storage, secret] = ${JSON.stringify([server.url, server.storage, secret])}
        await v.api.createNode({ name: 'Перенос', role: 3, parent_id: null, content: '# Перенос' })
        const connected = await v.api.migrateConnect(url, 'anna', 'pw')
        const wrong = await v.api.migrateVerify2fa(connected.pre_auth_token, await wrongTotp(secret)).then(() => 'accepted', String)
        const user = await v.api.migrateVerify2fa(connected.pre_auth_token, await totp(secret))
        await v.api.migrateSetStorage(storage)
        const run = await v.api.migrateRun(true, null)
        const done = await v.api.migrateFinish()
        return { status: connected.status, wrong, user: user.username, left: run.notes_left,
          copied: Object.values(run.copied).filter((id) => /^[0-9]+$/.test(id)).length,
          finished: done.user.username, sameServer: done.server_url === url }`,
      )
      expect(out).toMatchObject({ status: 'two_factor', user: 'anna', left: 0, finished: 'anna', sameServer: true })
      expect(out.wrong).toContain('invalid code')
      // The storage's own workspace and category, and the note: each under a server id.
      expect(out.copied).toBe(3)
    } finally {
      await server.stop()
    }
  })
})
