import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useBridge } from '../../api/bridge'
import { FakeHost } from '../../api/fake'
import { setLockScope } from '../../api/constants'
import { localPhoto, rememberedName, setLocalPhoto } from '../../stores/account'
import { appStore, loadMe, openSettings } from '../../stores/app'
import SettingsDialog from '../settings/SettingsDialog.vue'
import { mounted, settle, type Mounted } from '../testing/mounted'
import AccountPanel from './AccountPanel.vue'
import Avatar from './Avatar.vue'
import LocalProfile from './LocalProfile.vue'

let fake: FakeHost
let view: Mounted | null = null

beforeEach(() => {
  localStorage.clear()
  fake = new FakeHost()
  fake.accounts[0] = { ...fake.accounts[0], firstname: 'Анна', lastname: 'Петрова', email: 'anna@example.org', role: 2, created: 1_700_000_000 }
  fake.accounts.push({ id: 'u-boris', username: 'boris', password: 'pw', email: 'boris@example.org' })
  useBridge(fake)
  fake.signIn('anna', 'https://notes.example.org')
  Object.assign(appStore, {
    user: { id: 'u-anna', username: 'anna' },
    serverUrl: 'https://notes.example.org',
    local: false,
    me: null,
    avatarLocal: null,
    storageBase: null,
    accountScreen: 'main',
    toast: null,
  })
})
afterEach(() => {
  view?.unmount()
  view = null
  useBridge(null)
  setLockScope(false)
})

const namesOfCalls = () => fake.calls.map((c) => c.name)

describe('the account panel', () => {
  it('shows the server’s fields again on each opening of the settings, not what was left unsaved', async () => {
    Object.assign(appStore, { settingsOpen: false, settingsTab: null })
    view = await mounted(SettingsDialog)
    openSettings('account')
    await settle()
    await view.fill('Имя', 'Черновик')
    appStore.settingsOpen = false
    await settle()
    fake.accounts[0].firstname = 'Анна-Мария'
    openSettings()
    await settle()
    const firstname = [...view.root.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent === 'Имя')
    expect(firstname!.querySelector('input')!.value).toBe('Анна-Мария')
    expect(view.button('Сохранить')!.disabled).toBe(true)
    expect(fake.callsOf('account_get')).toHaveLength(2)
    expect(fake.callsOf('account_update')).toHaveLength(0)
  })

  it('loads the account, reloads it on each return to the main screen and keeps the role a save leaves out', async () => {
    view = await mounted(AccountPanel)
    expect(view.text()).toContain('Анна Петрова')
    expect(view.root.querySelector('.tag')?.textContent).toBe('админ')
    expect(view.text()).toContain('· 2 активных')
    expect(view.text()).toContain('Аккаунт создан 15 ноября 2023 г.')
    expect(fake.callsOf('account_get')).toHaveLength(1)

    appStore.accountScreen = 'password'
    await settle()
    expect(view.text()).toContain('Смена пароля')
    view.root.querySelector<HTMLButtonElement>('.crumb .back')!.click()
    await settle()
    expect(fake.callsOf('account_get')).toHaveLength(2)

    expect(view.button('Сохранить')!.disabled).toBe(true)
    await view.fill('Почта', 'not-an-address')
    expect(view.text()).toContain('Некорректный адрес почты.')
    expect(view.button('Сохранить')!.disabled).toBe(true)
    await view.fill('Почта', ' anna@new.example.org ')
    view.button('Сохранить')!.click()
    await settle()
    expect(fake.callsOf('account_update').at(-1)?.args).toEqual({
      id: 'u-anna',
      edit: { firstname: 'Анна', lastname: 'Петрова', email: 'anna@new.example.org' },
    })
    expect(appStore.me?.role).toBe(2)
    expect(appStore.toast?.text).toBe('Профиль сохранён')
  })

  it('deletes the own account only after the user name is typed', async () => {
    view = await mounted(AccountPanel)
    view.button('Удалить аккаунт…')!.click()
    await settle()
    await view.fill('Подтверждение удаления', 'ann')
    expect(view.button('Удалить навсегда')!.disabled).toBe(true)
    await view.fill('Подтверждение удаления', ' anna ')
    view.button('Удалить навсегда')!.click()
    await settle()
    expect(namesOfCalls()).toEqual(expect.arrayContaining(['users_delete', 'logout']))
    expect(appStore.user).toBeNull()
  })

  it('remembers the display name for the lock screen when the account loads', async () => {
    await loadMe()
    expect(rememberedName('https://notes.example.org', 'anna')).toBe('Анна Петрова')
    expect(rememberedName('https://notes.example.org', 'boris')).toBe('boris')
  })
})

describe('the password and two-factor screens', () => {
  it('clears the passwords after a refused change', async () => {
    appStore.accountScreen = 'password'
    view = await mounted(AccountPanel)
    await view.fill('Текущий пароль', 'wrong')
    await view.fill('Новый пароль', 'abc')
    expect(view.text()).toContain('Пароль короче 4 символов.')
    await view.fill('Новый пароль', 'newpass')
    await view.fill('Ещё раз', 'newpass')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(view.text()).toContain('Текущий пароль неверный.')
    const values = [...view.root.querySelectorAll<HTMLInputElement>('input[type=password]')].map((i) => i.value)
    expect(values).toEqual(['', '', ''])
  })

  it('sets up two-factor sign-in, shows the backup codes once and keeps the secret out of storage', async () => {
    appStore.accountScreen = 'totp'
    view = await mounted(AccountPanel)
    view.button('Начать настройку')!.click()
    await settle()
    expect(view.text()).toContain('JBSW Y3DP EHPK 3PXP')
    expect(view.root.querySelector('svg[role=img]')?.getAttribute('viewBox')).toMatch(/^0 0 \d+ \d+$/)
    await view.fill('Код из приложения', '12a34 5')
    expect(view.button('Включить')!.disabled).toBe(true)
    fake.server.totpCode = '654321'
    await view.fill('Код из приложения', '123456')
    view.button('Включить')!.click()
    await settle()
    expect(view.text()).toContain('Код не подошёл.')
    fake.server.totpCode = '123456'
    view.button('Включить')!.click()
    await settle()
    expect(view.text()).toContain('Сохраните резервные коды.')
    expect(view.text()).toContain('a1b2-c3d4')
    const stored = JSON.stringify({ ...localStorage })
    expect(stored).not.toContain('JBSWY3DP')
    expect(stored).not.toContain('a1b2-c3d4')
    view.button('Я сохранил')!.click()
    await settle()
    expect(view.text()).toContain('включена')
    expect(view.button('Отключить…')).toBeDefined()
  })
})

describe('the sessions screen', () => {
  it('names the devices, closes another session and signs out everywhere', async () => {
    appStore.accountScreen = 'sessions'
    view = await mounted(AccountPanel)
    expect(view.text()).toContain('Приложение для компьютера это устройство')
    expect(view.text()).toContain('локальная сеть · 192.168.1.5 · последний раз')
    expect(view.text()).toContain('Edge · Windows')
    expect(view.button('Закрыть сессию: Приложение для компьютера')).toBeUndefined()
    view.button('Закрыть сессию: Edge · Windows')!.click()
    await settle()
    expect(fake.callsOf('account_close_session')[0].args).toEqual({ id: 's-phone' })
    expect(view.text()).not.toContain('Edge · Windows')
    view.button('Выйти везде…')!.click()
    await settle()
    view.button('Да, выйти везде')!.click()
    await settle()
    expect(namesOfCalls().slice(-2)).toEqual(['account_logout_everywhere', 'logout'])
    expect(appStore.user).toBeNull()
  })
})

describe('user administration', () => {
  beforeEach(() => {
    appStore.accountScreen = 'users'
  })

  it('refuses a short user name before any command, then creates the user', async () => {
    view = await mounted(AccountPanel)
    expect(view.text()).toContain('Всего: 2')
    view.button('Добавить пользователя')!.click()
    await settle()
    await view.fill('Имя пользователя', 'vera')
    await view.fill('Пароль', 'secret')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(view.text()).toContain('Имя пользователя: от 5 до 30 символов.')
    expect(fake.callsOf('users_create')).toHaveLength(0)
    await view.fill('Имя пользователя', ' verap ')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(fake.callsOf('users_create')[0].args).toMatchObject({ user: { username: 'verap', kind: 0, totp_forced: false } })
    expect(appStore.toast?.text).toBe('Пользователь «verap» создан')
    expect(view.text()).toContain('Всего: 3')
  })

  it('opens one menu at a time and resets a password with an empty current one', async () => {
    view = await mounted(AccountPanel)
    expect(view.button('Действия: anna')).toBeUndefined()
    view.button('Действия: boris')!.click()
    await settle()
    expect(view.root.querySelectorAll('[role=menu]')).toHaveLength(1)
    document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    await settle()
    expect(view.root.querySelectorAll('[role=menu]')).toHaveLength(0)
    view.button('Действия: boris')!.click()
    await settle()
    view.button('Сбросить пароль…')!.click()
    await settle()
    await view.fill('Новый пароль', 'fresh-pass')
    await view.fill('Ещё раз', 'fresh-pass')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(fake.callsOf('account_password').at(-1)?.args).toEqual({ id: 'u-boris', currentPassword: '', newPassword: 'fresh-pass' })
    expect(appStore.toast?.text).toBe('Пароль «boris» сброшен')
  })
})

describe('the local profile', () => {
  beforeEach(async () => {
    fake.locks.local = { pin: '135790', fails: 0, until: 0 }
    setLockScope(true)
    Object.assign(appStore, { user: { id: 'local', username: 'Мария' }, serverUrl: 'local', local: true })
  })

  it('refuses a wrong PIN and clears it, then erases the local storage with the right one', async () => {
    setLocalPhoto('data:image/png;base64,AA==')
    view = await mounted(LocalProfile)
    expect(view.root.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA==')
    view.button('Удалить профиль…')!.click()
    await settle()
    await view.fill('PIN-код из 6 цифр', '111111')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(view.text()).toContain('Неверный PIN-код, осталось попыток: 4')
    expect(view.root.querySelector<HTMLInputElement>('.pin-input')!.value).toBe('')
    expect(fake.callsOf('wipe_local')).toHaveLength(0)
    await view.fill('PIN-код из 6 цифр', '135790')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle(20)
    expect(namesOfCalls().slice(-4)).toEqual(['lock_check', 'wipe_local', 'logout', 'lock_status'])
    expect(localPhoto.value).toBeNull()
  })

  it('opens the migration dialog in place of the settings', async () => {
    appStore.settingsOpen = true
    view = await mounted(LocalProfile)
    view.button('Перенести на сервер…')!.click()
    expect(appStore.settingsOpen).toBe(false)
    expect(appStore.migrateOpen).toBe(true)
    appStore.migrateOpen = false
  })
})

describe('Avatar', () => {
  it('prefers the just-uploaded photo for the own account and falls back to initials', async () => {
    appStore.storageBase = 'https://files.example.org/'
    appStore.me = { id: 'u-anna' } as never
    view = await mounted(Avatar, { user: { id: 'u-boris', username: 'boris', avatar: 'b.png' }, size: 40 })
    const img = view.root.querySelector('img')!
    expect(img.getAttribute('src')).toBe('https://files.example.org/u-boris/avatar?v=b.png')
    img.dispatchEvent(new Event('error'))
    await nextTick()
    expect(view.text()).toBe('BO')
    expect(view.root.querySelector<HTMLElement>('.avatar')!.style.fontSize).toBe('15px')
    view.unmount()

    appStore.avatarLocal = 'data:image/jpeg;base64,AA=='
    view = await mounted(Avatar, { user: { id: 'u-anna', username: 'anna', avatar: 'a.png' } })
    expect(view.root.querySelector('img')!.getAttribute('src')).toBe('data:image/jpeg;base64,AA==')
  })
})
