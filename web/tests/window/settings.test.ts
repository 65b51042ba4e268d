// The settings in the real window: a settings file written and read through the host's text-file
// commands, and settings groups carried between two computers through the notes-server double.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { HOST, makeHome, startNotesServer, WEB, type Home, type NotesServer } from './harness'
import { runScripted } from './scripted'

const E2E = join(WEB, 'dist-e2e')
const homes: Home[] = []
async function home(): Promise<Home> {
  const h = await makeHome()
  homes.push(h)
  return h
}
afterAll(async () => {
  for (const h of homes) await h.remove()
})

describe.runIf(existsSync(HOST))('the settings in the desktop window (scenario scripts)', () => {
  it('writes the settings file byte for byte and reads one in the former format', async () => {
    const computer = await home()
    const saved = join(computer.dir, 'velmar-settings.json')
    const former = join(computer.dir, 'old.json')
    writeFileSync(former, JSON.stringify({ format: 'corvindale-desktop-settings', version: 3, theme: 'light', accent: 'grey', look: { zoom: 130 } }))
    const out = await runScripted<{ text: string; read: Record<string, unknown> }>(
      computer,
      E2E,
      `const [saved, former] = ${JSON.stringify([saved, former])}
      const { settings, settingsFile, uiSettings } = window.__velmar.stores
      const api = window.__velmar.api
      settings.updateSettings({ theme: 'dark', accent: 'custom', customAccent: '#aabbcc', look: { ...uiSettings.look, zoom: 120, readFont: 'lora' } })
      const text = settingsFile.settingsFileText(uiSettings.theme, uiSettings.accent, uiSettings.customAccent, uiSettings.look)
      await api.writeTextFile(saved, text)
      const read = settingsFile.readSettingsFile(await api.readTextFile(former))
      return { text, read }`,
    )
    expect(readFileSync(saved, 'utf8')).toBe(out.text)
    expect(out.text.endsWith('}\n')).toBe(true)
    expect(JSON.parse(out.text)).toMatchObject({
      format: 'velmar-settings',
      version: 1,
      theme: 'dark',
      accent: 'custom',
      accentCustom: '#aabbcc',
      look: { zoom: 120, readFont: 'lora' },
    })
    expect(out.read).toMatchObject({ ok: true, settings: { theme: 'light', accent: 'custom', accentCustom: '#666666', look: { zoom: 130 } } })
  })

  it('restores a saved backup only at the fresh start after it, and encrypts at the start after a switch', async () => {
    const computer = await home()
    const copy = join(computer.dir, 'velmar-copy.db')
    // The page's own start reads the storage too: begin once it shows the sign-in or the lock.
    const open = `await untilSignInOrLock()
      const v = window.__velmar
      await v.setLockScope(true)
      const names = async () => (await v.api.listNodes()).filter((n) => n.role === 3).map((n) => n.name).sort()`
    const first = await runScripted<Record<string, unknown>>(
      computer,
      E2E,
      `${open}
      await v.api.lockSet('123456', null)
      await v.api.createLocal('Аня')
      await v.api.createNode({ name: 'До копии', role: 3, parent_id: null })
      const size = await v.api.backupDb(${JSON.stringify(copy)})
      await v.api.createNode({ name: 'После копии', role: 3, parent_id: null })
      const check = await v.api.restoreBackup(${JSON.stringify(copy)})
      // The restart: nothing changes in this run, the replaced database opens at the next start.
      return { size, check, names: await names() }`,
    )
    expect(first.size).toBeGreaterThan(0)
    expect(existsSync(copy)).toBe(true)
    expect(first.names).toEqual(['До копии', 'После копии'])

    const second = await runScripted<Record<string, unknown>>(
      computer,
      E2E,
      `${open}
      await v.api.lockCheck('123456')
      await v.api.openLocal()
      return { restored: await names() }`,
    )
    expect(second.restored).toEqual(['До копии'])

    const wanted = await runScripted<Record<string, unknown>>(
      computer,
      E2E,
      `${open}
      await v.api.lockCheck('123456')
      await v.api.openLocal()
      await v.api.setEncryption(true)
      return await v.api.dataStatus()`,
    )
    expect(wanted).toMatchObject({ wanted: true, encrypted: false })
    const after = await runScripted<Record<string, unknown>>(
      computer,
      E2E,
      `${open}
      await v.api.lockCheck('123456')
      await v.api.openLocal()
      return { names: await names(), status: await v.api.dataStatus() }`,
    )
    expect(after).toMatchObject({ names: ['До копии'], status: { wanted: true, encrypted: true } })
  })

  describe('between two computers', () => {
    let server: NotesServer
    beforeAll(async () => {
      server = await startNotesServer(['demo:demo'])
    })
    afterAll(async () => {
      await server?.stop()
    })

    const signIn = `const v = window.__velmar
      const { app, settings, settingsSync, uiSettings } = v.stores
      const login = await v.api.login(serverUrl, 'demo', 'demo')
      app.startSession(login.user, serverUrl, false)
      await app.loadNodes()`

    it("writes the look into the own workspace, and takes another computer's look at the next sync", async () => {
      const first = await home()
      const second = await home()
      const serverUrl = JSON.stringify(server.url)
      const wrote = await runScripted<Record<string, unknown>>(
        first,
        E2E,
        `const serverUrl = ${serverUrl}
        ${signIn}
        const ws = await app.createAndOpen(1, null)
        await app.syncAfterRunning()
        settingsSync.setSettingsSync(true)
        await settingsSync.pushSettingsGroups([])
        const sentBefore = uiSettings.syncPrefs.at.look
        settings.updateSettings({ theme: 'dark' })
        // The change goes out once it has rested; the queue then answers when it is written.
        await until(() => uiSettings.syncPrefs.at.look !== sentBefore, 'the dark look sent')
        await settingsSync.pushSettingsGroups([])
        await app.syncAfterRunning()
        return { node: settingsSync.settingsNode.value?.name, local: settingsSync.settingsNode.value && window.__velmar.isLocalId(settingsSync.settingsNode.value.id),
          asked: settingsSync.settingsAsk.open, theme: settingsSync.serverGroups.value.look?.v.theme, error: app.appStore.syncError }`,
      )
      expect(wrote).toMatchObject({ local: false, asked: false, theme: 'dark', error: null })

      // The second computer sees what the first wrote, then writes a look of its own.
      const seen = await runScripted<Record<string, unknown>>(
        second,
        E2E,
        `const serverUrl = ${serverUrl}
        ${signIn}
        await app.syncAfterRunning()
        const node = settingsSync.settingsNode.value
        const look = settingsSync.serverGroups.value.look
        const metadata = { ...node.metadata, settings: { groups: { ...node.metadata.settings.groups,
          look: { at: Date.now() + 60000, by: 'Ноутбук', v: { theme: 'light', look: { ...look.v.look, zoom: 130 } } } } } }
        await v.api.updateNode(node.id, { metadata })
        await syncUntil(async () => !(await v.api.getNode(node.id)).dirty, 'the look sent')
        return { theme: look.v.theme, by: look.by, groups: Object.keys(node.metadata.settings.groups).sort() }`,
      )
      expect(seen).toMatchObject({ theme: 'dark', groups: ['look', 'notes', 'recents', 'widths'] })
      expect(typeof seen.by === 'string' && seen.by.length > 0).toBe(true)

      // A fresh start of the first computer: the next sync brings the other look in.
      const pulled = await runScripted<Record<string, unknown>>(
        first,
        E2E,
        `const serverUrl = ${serverUrl}
        ${signIn}
        const kept = uiSettings.syncPrefs.on
        if (!kept) settingsSync.setSettingsSync(true)
        await app.syncAfterRunning()
        await syncUntil(() => settingsSync.serverGroups.value.look?.by === 'Ноутбук', "the other computer's look")
        // The newer look is taken in once the settings node holds it; a question would come first.
        await until(() => settingsSync.settingsAsk.open || (uiSettings.theme === 'light' && uiSettings.look.zoom === 130), "the other computer's look taken in")
        return { kept, asked: settingsSync.settingsAsk.open, theme: uiSettings.theme, zoom: uiSettings.look.zoom,
          by: settingsSync.serverGroups.value.look.by }`,
      )
      expect(pulled).toMatchObject({ asked: false, theme: 'light', zoom: 130, by: 'Ноутбук' })
    })
  })
})
