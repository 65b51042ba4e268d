// The page-wide lock state. The host verifies, stores and throttles the PIN; this side knows
// whether one is set and whether the lock screen is up.
import { reactive } from 'vue'
import { api } from '../api'
import { setLockScope as setCommandScope } from '../api/constants'
import { appStore } from './app'
import { switchProfile } from './settings'

export const PIN_LENGTH = 6

export const lockState = reactive({
  set: false,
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

export async function refreshLockStatus(): Promise<void> {
  try {
    const s = await api.lockStatus()
    lockState.set = s.set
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
  appStore.transferOpen = false
  lockState.locked = true
}

export async function setLockScope(local: boolean): Promise<void> {
  setCommandScope(local)
  switchProfile(local)
  await refreshLockStatus()
}

/** The activity watch; an empty slot until the lock screen's rules land. */
export function startLockWatch(): void {}
