// The page-wide lock state. The host verifies, stores and throttles the PIN; this side knows
// whether one is set and whether the lock screen is up.
import { reactive } from 'vue'
import { api } from '../api'
import type { LockVerdict } from '../api'
import { setLockScope as setCommandScope } from '../api/constants'
import { setLocalPhoto } from './account'
import { appStore, showToast, signOut } from './app'
import { clearLocalProfile, switchProfile, uiSettings } from './settings'
import { transferRun } from './shell'

export const PIN_LENGTH = 6

export const lockState = reactive({
  set: false,
  damaged: false,
  len: 0,
  legacy: false,
  biometric: false,
  locked: false,
  waitUntil: 0,
})

/** The digits of a typed text, cut to the allowed length. */
export function pinDigits(text: string, length = PIN_LENGTH): string {
  return text.replace(/\D/g, '').slice(0, length)
}

export function isValidPin(text: string, legacy = false): boolean {
  return legacy ? /^[0-9]{4,8}$/.test(text) : /^[0-9]{6}$/.test(text)
}

/** The lock screen's words for a wrong PIN, shared with the PIN set-up. */
export function wrongPinText(v: LockVerdict): string {
  return v.left > 0 ? `Неверный PIN, осталось попыток: ${v.left}` : 'Неверный PIN'
}

export async function refreshLockStatus(): Promise<void> {
  try {
    const s = await api.lockStatus()
    lockState.set = s.set
    lockState.damaged = s.damaged
    lockState.len = s.len
    lockState.biometric = s.biometric
    lockState.legacy = s.set && s.len !== PIN_LENGTH
    lockState.waitUntil = s.wait_secs > 0 ? Date.now() + s.wait_secs * 1000 : 0
  } catch {
    // without a readable status the screen is not guarded by a lock it cannot check
    lockState.set = false
  }
}

export function lockNow(): void {
  if (!lockState.set || !appStore.user || lockState.locked) return
  appStore.settingsOpen = false
  appStore.shareFor = null
  // A running export or import keeps its dialog, so that its outcome is there after the PIN.
  if (!transferRun.busy) appStore.transferOpen = false
  lockState.locked = true
}

export async function setLockScope(local: boolean): Promise<void> {
  setCommandScope(local)
  switchProfile(local)
  await refreshLockStatus()
}

const LEGACY_NOTICE = 'PIN теперь состоит из 6 цифр. Задайте новый в «Настройки → Защита».'
let legacyNoticeShown = false
let lastActivity = Date.now()

export function unlock(): void {
  lockState.locked = false
  lastActivity = Date.now()
  if (lockState.legacy && !legacyNoticeShown) {
    legacyNoticeShown = true
    showToast(LEGACY_NOTICE)
  }
}

export const TICK_MS = 5000
// Sleep shows as wall-clock time that the monotonic clock did not see: `performance.now()` runs on
// the system's monotonic clock, which stands still while the computer is suspended (Linux's
// CLOCK_MONOTONIC, in Chromium and in WebKitGTK alike), while `Date.now()` jumps ahead on waking.
// A page kept busy by a long task moves both alike, so it is never taken for a sleep.
const WAKE_GAP_MS = Math.max(4 * TICK_MS, 20000)

let watching = false
let lastTick = { at: 0, mono: 0, active: false }

function noteActivity(): void {
  lastActivity = Date.now()
}

function pageActive(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus()
}

function tick(): void {
  const now = Date.now()
  const mono = performance.now()
  const active = pageActive()
  const slept = now - lastTick.at - (mono - lastTick.mono)
  const woke = lastTick.active && active && slept > WAKE_GAP_MS
  lastTick = { at: now, mono, active }
  if (!lockState.set || lockState.locked) return
  const idle = uiSettings.lockAfter > 0 && now - lastActivity >= uiSettings.lockAfter * 60000
  if ((woke && uiSettings.lockOnWake) || idle) lockNow()
}

function onVisibility(): void {
  if (document.visibilityState === 'hidden' && uiSettings.lockOnHide) lockNow()
}

/**
 * Locks after idle time, on waking and on hiding; one watch for the page. Aborting `until` ends it,
 * listeners and tick together, so that the shell that started it can take it down with itself.
 */
export function startLockWatch(until?: AbortSignal): void {
  if (watching || until?.aborted) return
  watching = true
  lastActivity = Date.now()
  lastTick = { at: Date.now(), mono: performance.now(), active: pageActive() }
  const options = { passive: true, capture: true, signal: until }
  for (const type of ['pointerdown', 'pointermove', 'keydown', 'wheel']) window.addEventListener(type, noteActivity, options)
  document.addEventListener('visibilitychange', onVisibility, { signal: until })
  const ticker = setInterval(tick, TICK_MS)
  until?.addEventListener(
    'abort',
    () => {
      clearInterval(ticker)
      watching = false
    },
    { once: true },
  )
}

/** Seconds as the lock screen shows a wait: "<n> с" below a minute, else whole minutes rounded up. */
export function waitText(seconds: number): string {
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} с`
  return `${Math.ceil(seconds / 60)} мин`
}

export const WALL_WIDTH = 1920
export const WALL_HEIGHT = 1200

/** The horizontal background position, in percent, that puts the tower at 70 % of the visible width. */
export function wallPosition(towerX: number, width: number, height: number): number {
  if (!(width > 0) || !(height > 0)) return 50
  const r = Math.max(width / WALL_WIDTH, height / WALL_HEIGHT)
  const overflow = WALL_WIDTH * r - width
  if (overflow <= 0.5) return 50
  return (Math.min(overflow, Math.max(0, towerX * r - 0.7 * width)) / overflow) * 100
}

/** Erases the local storage and everything the page kept for it; errors of the wipe reach the caller. */
export async function wipeLocalStorage(): Promise<void> {
  await api.wipeLocal()
  setLocalPhoto(null)
  clearLocalProfile()
  await signOut()
  setCommandScope(true)
  await refreshLockStatus()
}
