import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useBridge } from '../../api/bridge'
import { blankNode, FakeHost, type NodeDb } from '../../api/fake'
import { appStore, loadNodes, runSync } from '../../stores/app'
import { mounted, settle, type Mounted } from '../testing/mounted'
import JoinDialog from './JoinDialog.vue'
import ShareDialog from './ShareDialog.vue'

let fake: FakeHost
let db: NodeDb
let view: Mounted | null = null
const NOTE = 'n-plan'

beforeEach(async () => {
  fake = new FakeHost()
  fake.accounts.push({ id: 'u-boris', username: 'boris', password: 'pw' }, { id: 'u-borislav', username: 'borislav', password: 'pw' })
  useBridge(fake)
  db = fake.signIn('anna', 'https://api.notes.example.org')
  db.put(blankNode({ id: NOTE, name: 'План', role: 3, user_id: 'u-anna', base_ts: 1, dirty: false }))
  db.create({ name: 'Черновик', role: 3, parent_id: null })
  Object.assign(appStore, {
    user: { id: 'u-anna', username: 'anna' },
    serverUrl: 'https://api.notes.example.org',
    local: false,
    me: null,
    webBase: null,
    shareFor: null,
    joinOpen: false,
    selectedId: null,
    toast: null,
  })
  await loadNodes()
})
afterEach(() => {
  view?.unmount()
  view = null
  vi.useRealTimers()
  useBridge(null)
  appStore.shareFor = null
  appStore.joinOpen = false
})

const sharingCalls = () => fake.calls.filter((c) => c.name.startsWith('share_')).map((c) => c.name)

describe('ShareDialog', () => {
  it('sends nothing for a node not yet on the server', async () => {
    view = await mounted(ShareDialog)
    appStore.shareFor = db.list().find((n) => n.name === 'Черновик')!.id
    await settle()
    expect(view.text()).toContain('Заметка ещё не отправлена на сервер')
    expect(view.button('Синхронизировать')).toBeDefined()
    expect(sharingCalls()).toEqual([])
  })

  it('searches from three letters after 350 ms, shows only the newest answer and grants access', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    view = await mounted(ShareDialog)
    appStore.shareFor = NOTE
    await settle()
    expect(view.text()).toContain('Пока доступ есть только у вас.')

    await view.fill('Найти человека', 'bo')
    await vi.advanceTimersByTimeAsync(1000)
    expect(fake.callsOf('share_people')).toHaveLength(0)

    // the first search answers late: its answer must not replace the newer one
    let release: () => void = () => {}
    fake.handle('share_people', () => new Promise((done) => (release = () => done([{ id: 'u-borislav', username: 'borislav', avatar: '' }]))))
    await view.fill('Найти человека', 'bor')
    await vi.advanceTimersByTimeAsync(349)
    expect(fake.callsOf('share_people')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('share_people')).toHaveLength(1)
    fake.handle('share_people', ({ query }) => (query === 'boris' ? [{ id: 'u-boris', username: 'boris', avatar: '' }] : []))
    await view.fill('Найти человека', 'boris')
    await vi.advanceTimersByTimeAsync(350)
    release()
    await settle()
    expect(view.text()).toContain('boris')
    expect(view.text()).not.toContain('borislav')

    view.button('Дать доступ')!.click()
    await settle()
    expect(fake.callsOf('share_grant')[0].args).toEqual({ node: NOTE, user: 'u-boris', level: 1 })
    expect(appStore.toast?.text).toBe('«boris» получил доступ')
    expect(view.root.querySelector('[aria-label="Уровень доступа: boris"]')).not.toBeNull()

    await view.fill('Найти человека', 'boris')
    await vi.advanceTimersByTimeAsync(350)
    await settle()
    expect(view.text()).toContain('Все найденные уже в списке.')
  })

  it('keeps publication usable without the right to manage access, and publishes through the node', async () => {
    fake.fail('share_grants', 'server returned 403: forbidden')
    view = await mounted(ShareDialog)
    appStore.shareFor = NOTE
    await settle()
    expect(view.text()).toContain('У вас нет прав управлять доступом к этой заметке')
    expect(view.root.querySelector('[role=alert]')).toBeNull()
    view.root.querySelector<HTMLInputElement>('input[type=checkbox]')!.click()
    await settle()
    expect(fake.callsOf('update_node').at(-1)?.args).toEqual({ id: NOTE, patch: { accessibility: 3 } })
    // the address form offers the guess from the API address
    expect(view.root.querySelector<HTMLInputElement>('#share-web-address')!.value).toBe('https://notes.example.org')
    expect(view.text()).toContain('Подставлено предположение, проверьте.')
    await view.fill('Адрес веб-версии вашего сервера', 'notes.example.org')
    view.root.querySelector<HTMLFormElement>('form.address')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(view.root.querySelector('[role=alert]')?.textContent).toBe(
      'Адрес должен начинаться с http:// или https://\n(it must start with http:// or https://)',
    )
  })

  it('unticks the publication box again when publishing is refused', async () => {
    view = await mounted(ShareDialog)
    appStore.shareFor = NOTE
    await settle()
    const box = () => view!.root.querySelector<HTMLInputElement>('input[type=checkbox]')!
    fake.fail('update_node', 'server returned 403: forbidden', 1)
    box().click()
    await settle()
    expect(box().checked).toBe(false)
    expect(view.root.querySelector('[role=alert]')).not.toBeNull()
    box().click()
    await settle()
    expect(box().checked).toBe(true)
    expect(view.root.querySelector('[role=alert]')).toBeNull()
  })

  it('shows a grantee it cannot look up by the end of the id, and reloads after a refused level', async () => {
    fake.server.grants.push({ id: 'g-1', node_id: NOTE, user_id: 'u-gone1234', level: 2, created: 5 })
    view = await mounted(ShareDialog)
    appStore.shareFor = NOTE
    await settle(20)
    expect(view.text()).toContain('пользователь …1234')
    fake.fail('share_set_level', 'server returned 400: invalid permission level', 1)
    const select = view.root.querySelector<HTMLSelectElement>('[aria-label="Уровень доступа: пользователь …1234"]')!
    select.value = '3'
    select.dispatchEvent(new Event('change'))
    await settle(20)
    expect(view.root.querySelector('[role=alert]')?.textContent).toBe('Сервер не принимает такой уровень доступа.')
    expect(fake.callsOf('share_grants')).toHaveLength(2)
  })
})

describe('JoinDialog', () => {
  it('waits for a code, joins, syncs and selects the node that arrived', async () => {
    fake.server.invitations.push({
      invitation: { id: 'i-1', node_id: 'n-shared', code: 'AB12CD', level: 2, created: 1 },
      name: 'Общая',
      role: 1,
      owner: 'u-boris',
    })
    view = await mounted(JoinDialog)
    appStore.joinOpen = true
    await settle()
    await view.fill('Код приглашения', 'https://notes.example.org/dashboard/join-workspace')
    expect(view.text()).toContain('В этой ссылке нет кода приглашения.')
    expect(view.button('Получить доступ')!.disabled).toBe(true)
    await view.fill('Код приглашения', 'https://notes.example.org/dashboard/join-workspace?code=ab12cd')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle(30)
    expect(fake.callsOf('share_join')[0].args).toEqual({ code: 'AB12CD' })
    expect(appStore.joinOpen).toBe(false)
    expect(fake.callsOf('sync_now')).toHaveLength(1)
    expect(appStore.selectedId).toBe('n-shared')
    expect(appStore.toast?.text).toBe('Доступ получен: «Общая» (редактирование)')
  })

  it('syncs once more when a sync that began before the join was running', async () => {
    fake.server.invitations.push({
      invitation: { id: 'i-1', node_id: 'n-shared', code: 'AB12CD', level: 1, created: 1 },
      name: 'Общая',
      role: 1,
      owner: 'u-boris',
    })
    // The running sync read the server before the join, and answers only after it.
    let release = () => {}
    const held = new Promise<void>((done) => (release = done))
    const invoke = fake.invoke.bind(fake)
    let first = true
    vi.spyOn(fake, 'invoke').mockImplementation(async (name, ...rest) => {
      if (name !== 'sync_now' || !first) return invoke(name, ...rest)
      first = false
      const report = await invoke(name, ...rest)
      await held
      return report
    })
    const running = runSync()
    view = await mounted(JoinDialog)
    appStore.joinOpen = true
    await settle()
    await view.fill('Код приглашения', 'AB12CD')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(fake.callsOf('share_join')).toHaveLength(1)
    release()
    await running
    await settle(30)
    expect(fake.callsOf('sync_now')).toHaveLength(2)
    expect(appStore.selectedId).toBe('n-shared')
  })

  it('keeps the typed code after a refusal', async () => {
    view = await mounted(JoinDialog)
    appStore.joinOpen = true
    await settle()
    await view.fill('Код приглашения', 'zz99')
    view.root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))
    await settle()
    expect(view.root.querySelector('[role=alert]')?.textContent).toBe('Не найдено: такого кода нет, он отозван, либо заметку удалили.')
    expect(appStore.joinOpen).toBe(true)
    expect(view.root.querySelector<HTMLInputElement>('[aria-label="Код приглашения"]')!.value).toBe('zz99')
  })
})
