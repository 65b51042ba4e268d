import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLockScope } from '../api/constants'
import { installFakeHost, type FakeHost } from '../api/fake'
import { localPhoto, setLocalPhoto } from './account'
import { appStore, resetSession } from './app'
import { lockNow, lockState, refreshLockStatus, startLockWatch, unlock, waitText, wallPosition, wipeLocalStorage } from './lock'
import { uiSettings } from './settings'

describe('waitText', () => {
  it.each([
    [0, '1 с'],
    [0.2, '1 с'],
    [30, '30 с'],
    [59.2, '60 с'],
    [60, '1 мин'],
    [61, '2 мин'],
    [900, '15 мин'],
  ])('%s s reads %s', (seconds, text) => expect(waitText(seconds)).toBe(text))
})

describe('wallPosition', () => {
  it.each([
    ['no size', 1380, 0, 800, 50],
    ['no height', 1380, 800, -1, 50],
    ['narrow frame, no horizontal overflow', 1380, 1920, 1200, 50],
    ['tower far right on a wide frame is clamped', 1830, 400, 1200, 100],
    ['tower far left stays at the left edge', 0, 400, 1200, 0],
  ])('%s', (_name, towerX, width, height, expected) => expect(wallPosition(towerX, width, height)).toBe(expected))

  it('places the tower at 70 % of the visible width', () => {
    const width = 600
    const height = 1200
    const p = wallPosition(1380, width, height)
    const overflow = 1920 - width
    const towerOnScreen = 1380 - (p / 100) * overflow
    expect(towerOnScreen).toBeCloseTo(0.7 * width)
  })
})

let fake: FakeHost
let visible = true
let focused = true
let watch = new AbortController()

beforeAll(() => {
  vi.useFakeTimers({ now: new Date('2026-12-16T09:00:00Z') })
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (visible ? 'visible' : 'hidden'))
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused)
  const monotonic = performance.now.bind(performance)
  vi.spyOn(performance, 'now').mockImplementation(() => monotonic() + busyFor)
  installFakeHost()
  // the watch is installed once for the page, so once for this file
  startLockWatch(watch.signal)
  startLockWatch(watch.signal)
})

beforeEach(async () => {
  fake = installFakeHost()
  fake.locks.server = { pin: '123456', fails: 0, until: 0 }
  // A wipe leaves the commands aimed at the local storage's lock.
  setLockScope(false)
  visible = true
  focused = true
  Object.assign(uiSettings, { lockAfter: 5, lockOnWake: true, lockOnHide: false })
  appStore.user = { id: 'u1', username: 'anna' }
  appStore.toast = null
  lockState.locked = false
  await refreshLockStatus()
  unlock()
})

afterEach(() => {
  lockState.locked = false
})

function hide(): void {
  visible = false
  document.dispatchEvent(new Event('visibilitychange'))
}

/** Jumps the wall clock without running the timers in between, as a sleeping computer does: the
 * monotonic clock stands still meanwhile. */
function sleepFor(ms: number): void {
  vi.setSystemTime(Date.now() + ms)
}

// How far a long task has moved the monotonic clock beyond the fake timers' own.
let busyFor = 0

/** Both clocks move and no timer runs in between, as when a long task holds the page. */
function busy(ms: number): void {
  busyFor += ms
  vi.setSystemTime(Date.now() + ms)
}

describe('the activity watch', () => {
  it('locks after the idle time and not before', () => {
    vi.advanceTimersByTime(4 * 60_000 + 55_000)
    expect(lockState.locked).toBe(false)
    vi.advanceTimersByTime(5_000)
    expect(lockState.locked).toBe(true)
  })

  it('a key press in the page restarts the idle time', () => {
    // a key press three minutes in restarts the idle time
    vi.advanceTimersByTime(3 * 60_000)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    vi.advanceTimersByTime(4 * 60_000)
    expect(lockState.locked).toBe(false)
    vi.advanceTimersByTime(60_000 + 5_000)
    expect(lockState.locked).toBe(true)
  })

  it('with lockAfter 0 never locks for idleness, yet waking still locks', () => {
    uiSettings.lockAfter = 0
    vi.advanceTimersByTime(60 * 60_000)
    expect(lockState.locked).toBe(false)
    sleepFor(10 * 60_000)
    vi.advanceTimersByTime(5_000)
    expect(lockState.locked).toBe(true)
  })

  it('a wake gap locks only when both ticks were active and lockOnWake is on', () => {
    uiSettings.lockAfter = 0
    uiSettings.lockOnWake = false
    sleepFor(10 * 60_000)
    vi.advanceTimersByTime(5_000)
    expect(lockState.locked).toBe(false)

    uiSettings.lockOnWake = true
    focused = false
    vi.advanceTimersByTime(5_000)
    focused = true
    sleepFor(10 * 60_000)
    vi.advanceTimersByTime(5_000)
    // the tick before the gap was not focused
    expect(lockState.locked).toBe(false)
  })

  it('a page kept busy for minutes is not taken for a sleep', () => {
    uiSettings.lockAfter = 0
    busy(10 * 60_000)
    vi.advanceTimersByTime(5_000)
    expect(lockState.locked).toBe(false)
    // a real sleep after the busy stretch still counts
    sleepFor(10 * 60_000)
    vi.advanceTimersByTime(5_000)
    expect(lockState.locked).toBe(true)
  })

  it('hiding locks only with lockOnHide', () => {
    hide()
    expect(lockState.locked).toBe(false)
    visible = true
    uiSettings.lockOnHide = true
    hide()
    expect(lockState.locked).toBe(true)
  })

  it('does nothing without a PIN or without a signed-in user', async () => {
    uiSettings.lockOnHide = true
    fake.locks.server = null
    await refreshLockStatus()
    hide()
    vi.advanceTimersByTime(10 * 60_000)
    expect(lockState.locked).toBe(false)

    fake.locks.server = { pin: '123456', fails: 0, until: 0 }
    await refreshLockStatus()
    appStore.user = null
    lockNow()
    expect(lockState.locked).toBe(false)
  })

  it('ends with its signal, listeners and tick alike, and can then start again', () => {
    const intervals = vi.getTimerCount()
    watch.abort()
    expect(vi.getTimerCount()).toBe(intervals - 1)
    uiSettings.lockOnHide = true
    hide()
    vi.advanceTimersByTime(10 * 60_000)
    expect(lockState.locked).toBe(false)

    watch = new AbortController()
    startLockWatch(watch.signal)
    visible = true
    hide()
    expect(lockState.locked).toBe(true)
  })
})

describe('unlock', () => {
  it('restarts the idle time', () => {
    vi.advanceTimersByTime(4 * 60_000)
    lockNow()
    unlock()
    vi.advanceTimersByTime(4 * 60_000)
    expect(lockState.locked).toBe(false)
  })

  it('tells about 6-digit PINs once per page load after a legacy PIN', async () => {
    fake.locks.server = { pin: '1234', fails: 0, until: 0 }
    await refreshLockStatus()
    expect(lockState.legacy).toBe(true)
    lockNow()
    unlock()
    expect(appStore.toast?.text).toBe('PIN теперь состоит из 6 цифр. Задайте новый в «Настройки → Защита».')
    appStore.toast = null
    lockNow()
    unlock()
    expect(appStore.toast).toBeNull()
  })
})

describe('wipeLocalStorage', () => {
  it('wipes, signs out and reads the local lock', async () => {
    localStorage.setItem('velmar:ui:local', '{"theme":"dark"}')
    setLocalPhoto('data:image/png;base64,AA==')
    await wipeLocalStorage()
    expect(localPhoto.value).toBeNull()
    expect(localStorage.getItem('velmar:local:avatar')).toBeNull()
    expect(fake.calls.map((c) => c.name)).toEqual(expect.arrayContaining(['wipe_local', 'logout', 'lock_status']))
    const names = fake.calls.map((c) => c.name)
    expect(names.indexOf('wipe_local')).toBeLessThan(names.indexOf('logout'))
    expect(names.lastIndexOf('lock_status')).toBeGreaterThan(names.indexOf('logout'))
    expect(fake.calls.at(-1)?.args).toMatchObject({ local: true })
    expect(localStorage.getItem('velmar:ui:local')).toBeNull()
    expect(appStore.user).toBeNull()
    resetSession()
  })

  it('passes a failed wipe to the caller and keeps the session', async () => {
    fake.fail('wipe_local', 'disk is read-only', 1)
    await expect(wipeLocalStorage()).rejects.toBe('disk is read-only')
    expect(appStore.user).not.toBeNull()
  })
})
