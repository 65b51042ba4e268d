import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useBridge } from '../api/bridge'
import { EMPTY_REPORT, FakeHost } from '../api/fake'
import { checkDue, checkForUpdate, dismissUpdate, progressPercent, releaseNotes, updaterMissing, updateState } from './updater'

const HOUR = 3600_000

describe('update rules', () => {
  it('is due with no check, a day-old one, or one in the future', () => {
    const now = 1_000 * HOUR
    expect([checkDue(now, 0), checkDue(now, now - 24 * HOUR), checkDue(now, now - 23 * HOUR), checkDue(now, now + HOUR)]).toEqual([true, true, false, true])
  })

  it.each([
    ['plugin updater not found', true],
    ['Plugin not found: updater', true],
    ['the updater is not configured', true],
    ['updater: endpoint not found', true],
    ['error sending request for url', false],
  ])('"%s" means no updater: %s', (text, off) => expect(updaterMissing(text)).toBe(off))

  it('cleans and cuts the notes; the percent floors and waits for a total', () => {
    expect(releaseNotes(' a\r\nb ')).toBe('a\nb')
    expect(releaseNotes('x'.repeat(421))).toBe('x'.repeat(420) + '…')
    expect([progressPercent(999, 1000), progressPercent(50, null), progressPercent(2000, 1000)]).toEqual([99, 0, 100])
  })
})

describe('checking', () => {
  let fake: FakeHost
  beforeEach(() => {
    localStorage.clear()
    fake = new FakeHost()
    useBridge(fake)
    Object.assign(updateState, { phase: 'idle', card: false, version: '', error: '' })
  })
  afterEach(() => useBridge(null))

  it('reads "off" when the host has no updater, silently or by hand', async () => {
    await checkForUpdate(false)
    expect(updateState).toMatchObject({ phase: 'off', card: false, error: '' })
  })

  it('a version put off shows no card on automatic checks, but does on a manual one', async () => {
    fake.shell.updater = { version: '1.9.0', body: 'notes' }
    await checkForUpdate(true)
    expect(updateState).toMatchObject({ phase: 'available', card: true, version: '1.9.0' })
    dismissUpdate()
    await checkForUpdate(false)
    expect(updateState.card).toBe(false)
    await checkForUpdate(true)
    expect(updateState.card).toBe(true)
  })

  it('installs with the progress of the chunks, syncs nothing when signed out, then restarts', async () => {
    fake.shell.updater = { version: '1.9.0', chunks: [300, 700] }
    await checkForUpdate(true)
    const { installUpdate } = await import('./updater')
    void installUpdate() // the restart never answers: the page goes away with it
    await vi.waitFor(() => expect(fake.shell.restarts).toBe(1))
    expect(updateState.percent).toBe(100)
    expect(fake.callsOf('sync_now')).toHaveLength(0)
  })

  it('sends what was written before the install, also when a sync was already running', async () => {
    fake.shell.updater = { version: '1.9.0', chunks: [100] }
    await checkForUpdate(true)
    const app = await import('./app')
    fake.signIn('anna', 'https://notes.example.org')
    app.startSession({ id: 'u-anna', username: 'anna' }, 'https://notes.example.org', false)
    let finish = () => {}
    fake.handle('sync_now', () => new Promise((done) => (finish = () => done(structuredClone(EMPTY_REPORT)))))
    const running = app.runSync()
    await vi.waitFor(() => expect(fake.callsOf('sync_now')).toHaveLength(1))
    const { installUpdate } = await import('./updater')
    void installUpdate()
    finish()
    await running
    await vi.waitFor(() => expect(fake.callsOf('sync_now')).toHaveLength(2))
    finish()
    await vi.waitFor(() => expect(fake.shell.restarts).toBe(1))
    app.appStore.user = null
  })

  it('shows an install failure on the card', async () => {
    fake.shell.updater = { version: '1.9.0', installError: 'signature mismatch' }
    await checkForUpdate(false)
    const { installUpdate } = await import('./updater')
    await installUpdate()
    expect(updateState).toMatchObject({ phase: 'error', error: 'signature mismatch', card: true })
  })
})
