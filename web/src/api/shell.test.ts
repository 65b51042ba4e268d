import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useBridge } from './bridge'
import { FakeHost, UPDATER_MISSING } from './fake'
import * as shell from './shell'

let fake: FakeHost
beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
})
afterEach(() => useBridge(null))

describe('shell', () => {
  it('shows dialogs with the shell keys and returns the preset answers', async () => {
    fake.shell.answers.message.push(false)
    fake.shell.answers.open.push(['/a', '/b'])
    fake.shell.answers.save.push('/out.zip')
    expect(await shell.confirm('Удалить?', 'Удалить', 'Отмена', { kind: 'warning' })).toBe(false)
    expect(await shell.openDialog({ multiple: true, filters: [{ name: 'ZIP', extensions: ['zip'] }] })).toEqual(['/a', '/b'])
    expect(await shell.saveDialog({ defaultPath: 'a.zip' })).toBe('/out.zip')
    expect(await shell.openDialog({ directory: true })).toBeNull()
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['plugin:dialog|message', { message: 'Удалить?', kind: 'warning', buttons: { ok: 'Удалить', cancel: 'Отмена' } }],
      ['plugin:dialog|open', { multiple: true, filters: [{ name: 'ZIP', extensions: ['zip'] }] }],
      ['plugin:dialog|save', { defaultPath: 'a.zip' }],
      ['plugin:dialog|open', { directory: true }],
    ])
  })

  it('opens allowed addresses, reveals files, zooms and drags', async () => {
    await shell.openUrl('https://example.org')
    await expect(shell.openUrl('file:///etc/passwd')).rejects.toMatch(/may not be opened/)
    await shell.revealItemInDir('/home/u/a.txt')
    await shell.setZoom(1.25)
    await expect(shell.setZoom(0)).rejects.toBe('the zoom 0 is out of range')
    await shell.startDragging()
    expect(fake.shell).toMatchObject({ opened: ['https://example.org'], revealed: ['/home/u/a.txt'], zoom: 1.25, drags: 1 })
  })

  it('restarts without an answer', async () => {
    void shell.relaunch()
    await expect.poll(() => fake.shell.restarts, { timeout: 10_000 }).toBe(1)
  })

  it('reports a build without an update feed', async () => {
    await expect(shell.checkUpdate()).rejects.toBe(UPDATER_MISSING)
  })

  it('checks, then downloads and installs with progress, listening only meanwhile', async () => {
    fake.shell.updater = null
    expect(await shell.checkUpdate()).toBeNull()
    fake.shell.updater = { version: '1.9.0', body: 'Исправления', chunks: [100, 50] }
    const update = await shell.checkUpdate()
    expect(update).toMatchObject({ version: '1.9.0', currentVersion: '1.8.0', date: null, body: 'Исправления' })
    const progress: unknown[] = []
    await update!.downloadAndInstall((p) => progress.push(p))
    expect(progress).toEqual([
      { kind: 'start', contentLength: 150 },
      { kind: 'chunk', chunkLength: 100 },
      { kind: 'chunk', chunkLength: 50 },
      { kind: 'finish' },
    ])
    expect(fake.shell.installed).toBe('1.9.0')
    expect(['updater-start', 'updater-chunk', 'updater-finish'].map((e) => fake.listenerCount(e))).toEqual([0, 0, 0])
  })

  it('stops listening when the install fails', async () => {
    fake.shell.updater = { version: '1.9.0', installError: 'signature verification failed' }
    const update = await shell.checkUpdate()
    await expect(update!.downloadAndInstall(() => {})).rejects.toBe('signature verification failed')
    expect(fake.listenerCount('updater-chunk')).toBe(0)
  })
})
