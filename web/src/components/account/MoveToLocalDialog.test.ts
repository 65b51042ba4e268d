import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../../api/bridge'
import { LOCAL, ROLE } from '../../api/constants'
import { FakeHost } from '../../api/fake'
import { appStore } from '../../stores/app'
import { moveToLocal } from '../../stores/moveToLocal'
import AccountMenu from '../sidebar/AccountMenu.vue'

let fake: FakeHost
let app: VueApp
let root: HTMLElement
const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}
const button = (name: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)
const fill = (label: string, text: string) => {
  const field = [...document.body.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))!.querySelector('input')!
  field.value = text
  field.dispatchEvent(new Event('input'))
}
const dialog = () => document.body.querySelector('[role="alertdialog"]')
// As the form's Enter or its submit button sends it.
const submit = () =>
  dialog()!
    .querySelector('form')!
    .dispatchEvent(new Event('submit', { cancelable: true }))

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  const db = fake.signIn()
  const workspace = db.create({ name: 'Работа', role: ROLE.workspace, parent_id: null })
  const category = db.create({ name: 'Планы', role: ROLE.category, parent_id: workspace.id })
  db.create({ name: 'Неотправленная', role: ROLE.document, parent_id: category.id, content: 'только здесь' })
  Object.assign(appStore, { user: { id: 'u-anna', username: 'anna' }, local: false, offline: false, serverUrl: 'https://notes.example.org' })
  appStore.syncError = 'server returned 401: user was deleted'
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(AccountMenu)
  app.mount(root)
})
afterEach(() => {
  app.unmount()
  root.remove()
  appStore.syncError = null
  moveToLocal.open = false
  useBridge(null)
})

describe('an account the server deleted', () => {
  it('moves its notes into a new local storage once, with a PIN set first, and opens it from the sign-in card', async () => {
    await nextTick()
    expect(root.textContent).toContain('Учётная запись удалена на сервере')
    button('Перенести заметки в локальное хранилище')!.click()
    await settle()
    expect(dialog()?.textContent).toContain('Учётная запись удалена или отключена на сервере.')

    fill('PIN-код ещё раз', '111111')
    fill('PIN-код', '123456')
    submit()
    await settle()
    expect(dialog()?.querySelector('[role=alert]')?.textContent).toBe('PIN-коды не совпадают.')
    expect(fake.callsOf('move_to_local')).toHaveLength(0)

    fill('PIN-код ещё раз', '123456')
    submit()
    await settle()
    expect(dialog()?.querySelector('[role=status]')?.textContent).toBe('Перенесено в локальное хранилище: 1 заметка, 2 папки, 0 файлов.')
    expect(fake.callsOf('move_to_local').at(-1)!.args).toEqual({ name: 'anna' })
    expect(fake.callsOf('lock_set').at(-1)!.args).toMatchObject({ pin: '123456', local: true })
    const local = fake.dbs.get(LOCAL)!
    expect(local.list().find((n) => n.name === 'Неотправленная')?.content).toBe('только здесь')

    // Again: nothing doubles, and no PIN is asked twice.
    expect(dialog()?.textContent).not.toContain('PIN-код ещё раз')
    expect(button('Перенести ещё раз')).toBeDefined()
    submit()
    await settle()
    expect(dialog()?.querySelector('[role=status]')?.textContent).toBe(
      'Перенесено в локальное хранилище: 0 заметок, 0 папок, 0 файлов.\nУже были там с прошлого переноса: 3 элемента.',
    )
    expect(local.list().filter((n) => n.name === 'Неотправленная')).toHaveLength(1)

    button('Открыть локальное хранилище')!.click()
    await settle()
    expect(localStorage.getItem('velmar:login-mode')).toBe('local')
    expect(appStore.user).toBeNull()
  })

  it('says a refusal of the host in Russian and keeps the dialog open', async () => {
    fake.fail('move_to_local', 'database error: database or disk is full', 1)
    button('Перенести заметки в локальное хранилище')!.click()
    await settle()
    fill('PIN-код', '123456')
    fill('PIN-код ещё раз', '123456')
    submit()
    await settle()
    expect(dialog()?.querySelector('[role=alert]')?.textContent).toBe('На диске нет места: освободите место и повторите.\n(database or disk is full)')
    expect(button('Открыть локальное хранилище')).toBeUndefined()
  })

  it('comes back filled in when the menu returns with the dialog still open, as after the lock screen', async () => {
    button('Перенести заметки в локальное хранилище')!.click()
    await settle()
    app.unmount()
    app = createApp(AccountMenu)
    app.mount(root)
    await settle()
    const name = [...document.body.querySelectorAll('label')]
      .find((l) => l.textContent?.trim().startsWith('Имя в локальном хранилище'))!
      .querySelector('input')!
    expect(name.value).toBe('anna')
    fill('PIN-код', '123456')
    fill('PIN-код ещё раз', '123456')
    submit()
    await settle()
    expect(fake.callsOf('move_to_local').at(-1)!.args).toEqual({ name: 'anna' })
  })
})
