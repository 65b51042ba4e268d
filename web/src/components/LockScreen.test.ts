import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../api/bridge'
import { setLockScope } from '../api/constants'
import { FakeHost } from '../api/fake'
import { appStore } from '../stores/app'
import { lockState, refreshLockStatus } from '../stores/lock'
import LockScreen from './LockScreen.vue'

let fake: FakeHost
let app: VueApp
let root: HTMLElement
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}
const button = (name: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)
const status = () => root.querySelector('[role=status]')!.textContent
const dots = () => root.querySelectorAll('.dots .dot').length

async function type(keys: string): Promise<KeyboardEvent[]> {
  const events: KeyboardEvent[] = []
  for (const key of keys) {
    const e = new KeyboardEvent('keydown', { key, cancelable: true })
    window.dispatchEvent(e)
    events.push(e)
    await settle()
  }
  return events
}

async function mountWith(pin: string | null): Promise<void> {
  fake.locks.server = pin === null ? null : { pin, fails: 0, until: 0 }
  await refreshLockStatus()
  lockState.locked = true
  root = document.createElement('div')
  app = createApp(LockScreen)
  app.mount(root)
  await nextTick()
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-16T09:00:00Z'), toFake: ['setTimeout', 'setInterval', 'Date'] })
  fake = new FakeHost()
  useBridge(fake)
  // A wipe leaves the commands aimed at the local storage's lock.
  setLockScope(false)
  Object.assign(appStore, { user: { id: 'u-anna', username: 'anna' }, serverUrl: 'https://notes.example.com:8443', local: false, me: null, toast: null })
})
afterEach(() => {
  app.unmount()
  useBridge(null)
  vi.useRealTimers()
  lockState.locked = false
})

describe('LockScreen', () => {
  it('shows who is locked out and submits at the sixth digit', async () => {
    await mountWith('123456')
    expect(root.textContent).toContain('anna')
    expect(root.textContent).toContain('notes.example.com')
    expect(status()).toBe('Введите PIN с клавиатуры')
    expect(dots()).toBe(6)
    expect(button('Войти')).toBeUndefined()
    const events = await type('12345a6')
    expect(events.filter((e) => e.key !== 'a').every((e) => e.defaultPrevented)).toBe(true)
    expect(fake.callsOf('lock_check')).toHaveLength(1)
    expect(lockState.locked).toBe(false)
  })

  it('reports a wrong PIN with the tries left and clears the digits', async () => {
    await mountWith('123456')
    await type('111111')
    expect(lockState.locked).toBe(true)
    expect(status()).toBe('Неверный PIN, осталось попыток: 4')
    expect(root.querySelectorAll('.dots .dot.on')).toHaveLength(0)
    await type('2')
    expect(status()).toBe('')
  })

  it('ignores digits during a wait and counts down', async () => {
    await mountWith('123456')
    fake.handle('lock_check', () => ({ result: 'wait', left: 0, secs: 30 }))
    await type('999999')
    expect(status()).toBe('Подождите 30 с')
    await type('123456')
    expect(fake.callsOf('lock_check')).toHaveLength(1)
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(status()).toBe('Подождите 29 с')
    vi.advanceTimersByTime(30_000)
    await nextTick()
    expect(status()).toBe('Слишком много попыток')
    await type('1')
    expect(root.querySelectorAll('.dots .dot.on')).toHaveLength(1)
  })

  it('checks a 4-digit legacy PIN after the fourth digit', async () => {
    await mountWith('1234')
    expect(dots()).toBe(4)
    await type('1234')
    expect(fake.callsOf('lock_check').map((c) => c.args)).toEqual([expect.objectContaining({ pin: '1234' })])
    expect(lockState.locked).toBe(false)
  })

  it('without a known length grows the dots and waits for "Войти" or Enter', async () => {
    await mountWith('12345678')
    fake.handle('lock_status', () => ({ set: true, len: 0, wait_secs: 0, biometric: false, damaged: false }))
    await refreshLockStatus()
    await nextTick()
    expect(dots()).toBe(4)
    await type('12345')
    expect(dots()).toBe(5)
    expect(button('Войти')!.hasAttribute('disabled')).toBe(false)
    await type('678')
    expect(fake.callsOf('lock_check')).toHaveLength(0)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }))
    await settle()
    expect(fake.callsOf('lock_check')).toHaveLength(1)
    expect(lockState.locked).toBe(false)
  })

  it('resets a forgotten PIN with the account password', async () => {
    await mountWith('123456')
    button('Забыли PIN?')!.click()
    await nextTick()
    fake.fail('lock_reset', 'Error: wrong password', 1)
    const pass = root.querySelector<HTMLInputElement>('input[type=password]')!
    pass.value = 'secret'
    pass.dispatchEvent(new Event('input'))
    const cells = root.querySelector<HTMLInputElement>('.pin-input')!
    cells.value = '65a4321'
    cells.dispatchEvent(new Event('input'))
    await nextTick()
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(root.textContent).toContain('wrong password')
    expect(root.textContent).not.toContain('Error: ')
    expect(pass.value).toBe('')

    fake.handle('lock_reset', () => null)
    pass.value = 'secret'
    pass.dispatchEvent(new Event('input'))
    await nextTick()
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(fake.callsOf('lock_reset').at(-1)?.args).toEqual({ password: 'secret', pin: '654321' })
    expect(lockState.locked).toBe(false)
  })

  it('wipes the local storage after the second confirmation', async () => {
    appStore.local = true
    await mountWith('123456')
    button('Забыли PIN?')!.click()
    await nextTick()
    button('Стереть хранилище…')!.click()
    await nextTick()
    expect(root.textContent).toContain('Все локальные заметки будут удалены безвозвратно.')
    button('Да, стереть всё')!.click()
    await settle()
    await settle()
    expect(fake.callsOf('wipe_local')).toHaveLength(1)
    expect(lockState.locked).toBe(false)
    expect(appStore.user).toBeNull()
  })

  it('"Выйти" signs out and leaves the lock; Enter without digits checks nothing', async () => {
    await mountWith('123456')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }))
    await settle()
    expect(fake.callsOf('lock_check')).toHaveLength(0)
    expect(button('Разблокировать по Touch ID')).toBeUndefined()
    button('Выйти')!.click()
    await settle()
    expect(fake.callsOf('logout')).toHaveLength(1)
    expect(appStore.user).toBeNull()
    expect(lockState.locked).toBe(false)
  })

  it('leaves the avatar out on a low window', async () => {
    await mountWith('123456')
    expect(root.querySelector('.avatar')).not.toBeNull()
    const height = window.innerHeight
    window.innerHeight = 620
    window.dispatchEvent(new Event('resize'))
    await nextTick()
    expect(root.querySelector('.avatar')).toBeNull()
    window.innerHeight = height
  })
})
