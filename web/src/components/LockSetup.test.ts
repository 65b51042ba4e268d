import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useBridge } from '../api/bridge'
import { FakeHost } from '../api/fake'
import { setLockScope } from '../api/constants'
import { appStore } from '../stores/app'
import { lockState, refreshLockStatus } from '../stores/lock'
import LockSetup from './LockSetup.vue'
import { mounted, settle, type Mounted } from './testing/mounted'

let fake: FakeHost
let view: Mounted
let root: HTMLElement
const button = (name: string) => view.button(name)
const cells = () => root.querySelectorAll('.pin-cells .cell').length
const step = () => root.querySelector('.step')?.textContent
const error = () => root.querySelector('[role=alert]')?.textContent ?? ''

async function enter(pin: string): Promise<void> {
  const input = root.querySelector<HTMLInputElement>('.pin-input')!
  input.value = pin
  input.dispatchEvent(new Event('input'))
  await settle()
  root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
  await settle()
}

async function mountWith(pin: string | null, local = false): Promise<void> {
  setLockScope(local)
  fake.locks[local ? 'local' : 'server'] = pin === null ? null : { pin, fails: 0, until: 0 }
  appStore.local = local
  await refreshLockStatus()
  view = await mounted(LockSetup)
  root = view.root
}

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  appStore.toast = null
})
afterEach(() => {
  view.unmount()
  useBridge(null)
  setLockScope(false)
  appStore.local = false
})

describe('LockSetup', () => {
  it('sets a PIN in two steps and asks again after a mismatch', async () => {
    await mountWith(null)
    expect(root.textContent).not.toContain('Блокировать через')
    button('Задать PIN…')!.click()
    await settle()
    expect(step()).toBe('Шаг 1 из 2 · Придумайте PIN из 6 цифр')
    await enter('123456')
    expect(step()).toBe('Шаг 2 из 2 · Повторите PIN')
    await enter('123457')
    expect(error()).toBe('PIN не совпадает, попробуйте ещё раз')
    expect(fake.callsOf('lock_set')).toHaveLength(0)
    await enter('123456')
    expect(fake.callsOf('lock_set').map((c) => c.args)).toEqual([{ pin: '123456', current: null, local: false }])
    expect(appStore.toast?.text).toBe('Блокировка включена')
    expect(lockState.set).toBe(true)
    expect(root.textContent).toContain('Блокировать через')
    expect(root.querySelectorAll('.walls input[type=radio]')).toHaveLength(12)
  })

  it('returns to the current PIN after a wrong one, and shows a wait', async () => {
    await mountWith('123456')
    button('Изменить…')!.click()
    await settle()
    expect(step()).toBe('Шаг 1 из 3 · Текущий PIN')
    await enter('111111')
    await enter('222222')
    await enter('222222')
    expect(error()).toBe('Неверный PIN, осталось попыток: 4')
    expect(step()).toBe('Шаг 1 из 3 · Текущий PIN')
    fake.handle('lock_set', () => ({ result: 'wait', left: 0, secs: 61 }))
    await enter('123456')
    await enter('222222')
    await enter('222222')
    expect(error()).toBe('Слишком много попыток, подождите 2 мин')
  })

  it('switches off with the current PIN, but not for the local storage', async () => {
    await mountWith('123456')
    button('Отключить')!.click()
    await settle()
    expect(step()).toBe('Текущий PIN')
    expect(button('Отключить')).toBeDefined()
    await enter('123456')
    expect(fake.locks.server).toBeNull()
    expect(appStore.toast?.text).toBe('Блокировка отключена')
    view.unmount()

    await mountWith('123456', true)
    expect(button('Изменить…')).toBeDefined()
    expect(button('Отключить')).toBeUndefined()
  })

  it('offers a new PIN for a legacy one and checks the old with its own length', async () => {
    await mountWith('2468')
    expect(root.textContent).toContain('PIN теперь состоит из 6 цифр. Ваш прежний ещё работает, но лучше задать новый.')
    button('Задать новый PIN')!.click()
    await settle()
    expect(cells()).toBe(4)
    await enter('2468')
    expect(cells()).toBe(6)
    await enter('135790')
    await enter('135790')
    expect(fake.callsOf('lock_set').at(-1)?.args).toEqual({ pin: '135790', current: '2468', local: false })
    expect(appStore.toast?.text).toBe('PIN изменён')
    expect(lockState.legacy).toBe(false)
  })
})
