import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../api/bridge'
import { FakeHost, syncReport } from '../api/fake'
import { appStore } from '../stores/app'
import Notices from './Notices.vue'

let fake: FakeHost
let app: VueApp
let root: HTMLElement
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}
const button = (name: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  fake.signIn()
  Object.assign(appStore, { user: { id: 'u-anna', username: 'anna' }, local: false, report: null, storagePrompt: false, notices: [], toast: null })
  root = document.createElement('div')
  app = createApp(Notices)
  app.mount(root)
})
afterEach(() => {
  app.unmount()
  useBridge(null)
})

describe('the file-storage form', () => {
  it('refuses an address without a scheme in words, then saves a good one', async () => {
    appStore.storagePrompt = true
    await nextTick()
    expect(button('Закрыть')).toBeDefined()
    const input = root.querySelector<HTMLInputElement>('input[type=url]')!
    input.value = 'files.example.com'
    input.dispatchEvent(new Event('input'))
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(root.querySelector('[role=alert]')?.textContent).toMatch(/^Адрес должен начинаться с http:\/\/ или https:\/\/(\n|$)/)
    input.value = '  https://files.example.com/v/ '
    input.dispatchEvent(new Event('input'))
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(fake.callsOf('set_storage_base').at(-1)!.args).toEqual({ address: 'https://files.example.com/v/' })
    expect(appStore.storagePrompt).toBe(false)
    expect(appStore.toast?.text).toBe('Адрес хранилища сохранён')
  })

  it('offers no close while files wait, and counts the refused items', async () => {
    appStore.storagePrompt = true
    appStore.report = { conflicts: [], replaced: [], warnings: ['files waiting for a storage address: 2'], errors: ['a', 'b', 'c', 'd'] } as never
    await nextTick()
    expect(root.textContent).toContain('Файлы ждут отправки на сервер.')
    expect(button('Закрыть')).toBeUndefined()
    expect(root.textContent).toContain('Сервер не принял 4 элемента (заметки или')
    expect(root.querySelectorAll('li')).toHaveLength(3)
  })
})

describe('a failed automatic backup', () => {
  const notice = () => [...root.querySelectorAll('.notice')].find((n) => n.textContent?.includes('Автоматическая копия'))

  it('is told once in Russian, stays quiet while the retries fail, and is told again only after a backup landed', async () => {
    const { autoBackup, backupFailure } = await import('../stores/settings')
    fake.fail('backup_auto', 'database error: database or disk is full', 3)
    await autoBackup()
    await nextTick()
    expect(notice()?.textContent).toContain(
      'Автоматическая копия базы не сохранилась: на диске нет места: освободите место и повторите.\n(database or disk is full)',
    )
    ;[...notice()!.querySelectorAll('button')].find((b) => b.textContent === 'Закрыть')!.click()
    await nextTick()
    expect(notice()).toBeUndefined()
    await autoBackup()
    await nextTick()
    expect(notice()).toBeUndefined()
    expect(backupFailure.error).toBe('database error: database or disk is full')

    await autoBackup()
    await autoBackup()
    await nextTick()
    expect(backupFailure).toMatchObject({ error: '', noticeClosed: false })
    fake.fail('backup_auto', 'disk I/O error', 1)
    await autoBackup()
    await nextTick()
    expect(notice()?.textContent).toContain('Автоматическая копия базы не сохранилась: ошибка чтения или записи диска.')
    Object.assign(backupFailure, { error: '', at: 0, noticeClosed: false })
  })
})

describe('conflict notices', () => {
  it('opens the copy under the id a later sync gave it, as a recent note', async () => {
    const { remapIds } = await import('../stores/app')
    const { uiSettings } = await import('../stores/settings')
    const db = fake.signIn()
    const copy = db.create({ name: 'План (копия)', role: 3, parent_id: null })
    appStore.serverUrl = 'https://notes.example.org'
    const local = copy.id
    appStore.notices = [{ key: 'k', text: 'конфликт', openId: local }]
    db.replaceId(local, 'srv-9')
    remapIds([[local, 'srv-9']])
    appStore.nodes = [...db.nodes.values()]
    await nextTick()
    button('Открыть копию')!.click()
    expect(appStore).toMatchObject({ selectedId: 'srv-9', view: 'notes' })
    expect(uiSettings.recents['https://notes.example.org']?.[0]?.id).toBe('srv-9')
  })

  it("says the server kept its version of a renamed file, and gives this computer's name back on request", async () => {
    const { applyReport, loadNodes } = await import('../stores/app')
    const db = fake.signIn()
    const file = db.create({ name: 'схема-A.png', role: 4, parent_id: null })
    await loadNodes()
    applyReport(
      syncReport({
        conflicts: [{ kind: 'server_kept', node_id: file.id, name: 'схема-A.png', copy_id: null, other_name: 'схема-B.png' }],
      }),
    )
    await nextTick()
    expect(root.textContent).toContain('«схема-A.png» изменили и здесь, и на сервере. Осталась версия сервера, на этом компьютере было имя «схема-B.png».')
    expect(button('Открыть копию')).toBeUndefined()
    button('Вернуть имя «схема-B.png»')!.click()
    await settle()
    expect(fake.callsOf('update_node').at(-1)!.args).toMatchObject({ id: file.id, patch: { name: 'схема-B.png' } })
    expect(appStore.notices).toEqual([])
  })
})
