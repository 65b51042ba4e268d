import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import { EVENTS } from '../../api/constants'
import { appStore } from '../../stores/app'
import MigrateDialog from './MigrateDialog.vue'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement

const settle = async () => {
  for (let i = 0; i < 8; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}
const text = () => root.textContent ?? ''
const button = (label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!
const field = (label: string) =>
  [...root.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))!.querySelector('input') as HTMLInputElement
const type = async (label: string, value: string) => {
  const input = field(label)
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

beforeEach(async () => {
  fake = installFakeHost()
  fake.handle('migrate_plan', () => ({ workspaces: 1, categories: 2, notes: 7, files: 3, file_bytes: 3 * 1024 * 1024 }))
  fake.handle('migrate_connect', () => ({ status: 'two_factor', pre_auth_token: 'pre', user_id: 'u' }))
  fake.handle('migrate_verify_2fa', ({ code }) => {
    if (code !== '123456') throw 'server returned 403: bad code'
    return { id: 'u', username: 'anna' }
  })
  fake.handle('migrate_cancel', () => null)
  fake.handle('migrate_set_storage', () => null)
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(MigrateDialog)
  app.mount(root)
  appStore.migrateOpen = true
  await settle()
})
afterEach(() => {
  app?.unmount()
  root.remove()
  appStore.migrateOpen = false
  useBridge(null)
})

describe('the migration dialog', () => {
  it('signs in with a second factor, runs with files waiting, continues with the address, and is not closed mid-copy', async () => {
    await type('Адрес сервера', 'https://notes.example.com')
    await type('Логин', ' anna ')
    await type('Пароль', 'secret')
    button('Войти и продолжить').click()
    await settle()
    expect(fake.callsOf('migrate_connect')[0].args).toEqual({ serverUrl: 'https://notes.example.com', username: 'anna', password: 'secret' })
    await type('Код из приложения-аутентификатора', '12345')
    expect(button('Подтвердить').disabled).toBe(true)
    await type('Код из приложения-аутентификатора', '654321')
    button('Подтвердить').click()
    await settle()
    expect(text()).toContain('Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.')
    await type('Код из приложения-аутентификатора', '123456')
    button('Подтвердить').click()
    await settle()
    expect(text()).toContain('Вы вошли как anna на notes.example.com.')
    expect(text()).toContain('10 шт.')
    expect(text()).toContain('3 файла · 3 МБ')

    let finish: (v: unknown) => void = () => {}
    fake.handle('migrate_run', () => new Promise((r) => (finish = r)))
    button('Начать перенос').click()
    await settle()
    fake.emit(EVENTS.migrateProgress, { notes_left: 4, files_left: 3 })
    await settle()
    expect(text()).toContain('6 из 10')
    button('Закрыть').click()
    await settle()
    expect(appStore.migrateOpen).toBe(true)
    expect(fake.callsOf('migrate_cancel')).toHaveLength(0)
    finish({
      copied: {},
      report: { warnings: ['files waiting: the address of the file storage is not set'], errors: ['a', 'b', 'c', 'd', 'e'] },
      notes_left: 0,
      files_left: 3,
      unsent: 'Не отправлено файлов: 3. Сервер не сообщил адрес хранилища файлов.',
    })
    await settle()
    // Files still waiting: not a finished move, and the host's words say what is left.
    expect(text()).toContain('Перенос не завершён')
    expect(text()).not.toContain('Перенос завершён')
    expect(text()).toContain('Не отправлено файлов: 3.')
    expect(text()).not.toContain('Заметки на сервере.')
    expect(text()).toContain('…и ещё 1')
    expect(button('Повторить')).toBeTruthy()
    await type('Адрес хранилища файлов', 'https://files.example.com:9005/velmar/u/')
    fake.handle('migrate_run', () => ({ copied: {}, report: { warnings: [], errors: [] }, notes_left: 0, files_left: 0 }))
    button('Продолжить').click()
    await settle()
    expect(fake.callsOf('migrate_set_storage')[0].args).toEqual({ address: 'https://files.example.com:9005/velmar/u/' })
    expect(fake.callsOf('migrate_run').at(-1)!.args).toEqual({ files: true, renameRoot: 'Из локального профиля' })
    expect(text()).toContain('«Готово» переключит приложение на серверный аккаунт.')
    expect(text()).toContain('Перенос завершён')
    // Staying after a finished copy keeps the target signed in.
    button('Остаться здесь').click()
    await settle()
    expect(appStore.migrateOpen).toBe(false)
    expect(fake.callsOf('migrate_cancel')).toHaveLength(0)
  })

  it('signs the target out when closed before a finished copy, and reopens with the address kept and one subscription', async () => {
    fake.handle('migrate_connect', () => {
      throw 'server returned 401: unauthorized'
    })
    await type('Адрес сервера', 'https://notes.example.com')
    await type('Логин', 'anna')
    await type('Пароль', 'wrong')
    button('Войти и продолжить').click()
    await settle()
    expect(text()).toContain('Неверный логин или пароль.')
    expect(field('Пароль').value).toBe('')
    button('Отмена').click()
    await settle()
    expect(fake.callsOf('migrate_cancel')).toHaveLength(1)
    appStore.migrateOpen = true
    await settle()
    expect(field('Адрес сервера').value).toBe('https://notes.example.com')
    expect(fake.listenerCount(EVENTS.migrateProgress)).toBe(1)
  })
})
