// The account commands in the real window, against the notes-server double: profile, picture,
// devices, two-factor set-up and sign-in, and user administration.
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { HOST, makeHome, startNotesServer, TOTP_IN_PAGE, WEB, type Home } from './harness'
import { runScripted } from './scripted'

const homes: Home[] = []
afterAll(async () => {
  for (const h of homes) await h.remove()
})

describe.runIf(existsSync(HOST))('the account in the desktop window (scenario scripts)', () => {
  it('edits the profile, sets up two-factor sign-in and administers users', async () => {
    const server = await startNotesServer(['anna:pw'], ['root:secret'])
    const home = await makeHome()
    homes.push(home)
    try {
      const out = await runScripted<Record<string, unknown>>(
        home,
        join(WEB, 'dist-e2e'),
        `const [url] = ${JSON.stringify([server.url])}
        ${TOTP_IN_PAGE}
        const api = window.__velmar.api
        const keys = (record) => Object.keys(record).sort()
        const out = {}
        await api.login(url, 'anna', 'pw')
        const me = await api.accountGet(null)
        out.get = { username: me.username, keys: keys(me) }
        const edited = await api.accountUpdate(me.id, { firstname: 'Анна', kind: 1 })
        out.update = { firstname: edited.firstname, kind: edited.kind }
        const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13])
        const pictured = await api.accountSetAvatar(me.id, png, 'Фото профиля.png', 'image/png')
        out.avatar = /^[0-9]+$/.test(pictured.avatar)
        const sessions = await api.accountSessions()
        out.sessions = { count: sessions.length, current: sessions[0].current, keys: keys(sessions[0]) }
        const setup = await api.totpRequest()
        out.setup = setup.qr_code_url.startsWith('otpauth://')
        out.codes = (await api.totpConfirm(setup.secret, await totp(setup.secret))).length
        await api.logout()
        out.login = (await api.login(url, 'anna', 'pw')).status
        await api.login(url, 'root', 'secret')
        const made = await api.usersCreate({ username: 'Boris', password: ' x ', email: 'b@x',
          firstname: 'Борис', lastname: '', kind: 0, totp_forced: false })
        out.listed = (await api.usersList()).map((a) => a.username)
        await api.usersDelete(made.id)
        out.after = (await api.usersList()).map((a) => a.username)
        return out`,
      )
      expect(out).toEqual({
        get: {
          username: 'anna',
          keys: ['avatar', 'created', 'email', 'firstname', 'id', 'kind', 'lastname', 'role', 'totp_enabled', 'totp_forced', 'username'],
        },
        update: { firstname: 'Анна', kind: 1 },
        avatar: true,
        // No token among the keys.
        sessions: { count: 1, current: true, keys: ['current', 'id', 'ip', 'last_used', 'location', 'logged_in', 'user_agent'] },
        setup: true,
        codes: 3,
        login: 'two_factor',
        listed: ['anna', 'Boris', 'root'],
        after: ['anna', 'root'],
      })
    } finally {
      await server.stop()
    }
  })

  it("crops a photo in the window's engine and uploads it as a 512-pixel square", async () => {
    const server = await startNotesServer(['anna:pw'])
    const home = await makeHome()
    homes.push(home)
    try {
      const out = await runScripted<Record<string, unknown>>(
        home,
        join(WEB, 'dist-e2e'),
        `const [url] = ${JSON.stringify([server.url])}
        const { api, stores } = window.__velmar
        const crop = stores.crop
        const canvas = document.createElement('canvas')
        canvas.width = 1200
        canvas.height = 800
        const g = canvas.getContext('2d')
        g.fillStyle = '#3a7bd5'
        g.fillRect(0, 0, 1200, 800)
        const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'))
        const file = new File([new Uint8Array(await blob.arrayBuffer())], 'портрет.png', { type: 'image/png' })
        const picture = await crop.loadPicture(file)
        const result = await crop.cropPicture(picture, crop.withZoom(crop.startCrop(picture), 1, picture), file.type)
        const head = new DataView(result.bytes.buffer, result.bytes.byteOffset)
        await api.login(url, 'anna', 'pw')
        const me = await api.accountGet(null)
        const pictured = await api.accountSetAvatar(me.id, result.bytes, result.name, result.type)
        return { type: result.type, name: result.name, size: [head.getUint32(16), head.getUint32(20)],
          dataUrl: result.dataUrl.startsWith('data:image/png;base64,'), stored: pictured.avatar !== '' }`,
      )
      expect(out).toEqual({ type: 'image/png', name: 'avatar.png', size: [512, 512], dataUrl: true, stored: true })
    } finally {
      await server.stop()
    }
  })
})
