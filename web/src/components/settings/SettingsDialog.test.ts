import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import { useBridge } from '../../api/bridge'
import { FakeHost } from '../../api/fake'
import { ROLE } from '../../api/constants'
import { lookDefaults } from '../../lib/look'
import { updateState } from '../../stores/updater'
import { appStore, loadNodes, openSettings } from '../../stores/app'
import { SERVER_KEY, readStored, reloadSettingsForTests, uiSettings, updateSettings } from '../../stores/settings'
import SettingsDialog from './SettingsDialog.vue'
import { dataWork } from './dataWork'
import { requestedTab, stepTab, visibleTabs } from './settingsTabs'

let fake: FakeHost
let app: VueApp
let root: HTMLElement
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}
const tabIds = () => [...root.querySelectorAll('[role=tab]')].map((b) => b.id)
const selected = () => root.querySelector('[role=tab][aria-selected=true]')?.id
const button = (name: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name)
const shown = () => (root.querySelector('.backdrop') as HTMLElement).style.display !== 'none'
const key = (target: EventTarget, k: string) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))

beforeEach(() => {
  localStorage.clear()
  reloadSettingsForTests()
  fake = new FakeHost()
  useBridge(fake)
  fake.signIn()
  Object.assign(appStore, {
    user: { id: 'u-anna', username: 'anna' },
    local: false,
    settingsOpen: false,
    settingsTab: null,
    accountScreen: 'main',
    toast: null,
  })
  // A restore that succeeded restarts the page, so its job never ends within one page.
  dataWork.running = false
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(SettingsDialog)
  app.mount(root)
})
afterEach(() => {
  app.unmount()
  root.remove()
  useBridge(null)
})

describe('the sections', () => {
  it.each([
    [true, false, ['text', 'code', 'ui', 'data', 'lock', 'account'], 'Аккаунт'],
    [true, true, ['text', 'code', 'ui', 'data', 'lock', 'account'], 'Профиль'],
    [false, false, ['text', 'code', 'ui', 'data', 'lock'], undefined],
  ])('signed in %s, local %s', (signedIn, local, ids, accountLabel) => {
    const tabs = visibleTabs(signedIn, local)
    expect(tabs.map((t) => t.id)).toEqual(ids)
    expect(tabs.find((t) => t.id === 'account')?.label).toBe(accountLabel)
  })

  it('steps around both ends and falls back to text for what is not there', () => {
    const tabs = visibleTabs(false, false)
    expect(stepTab(tabs, 'lock', 1)).toBe('text')
    expect(stepTab(tabs, 'text', -1)).toBe('lock')
    expect(requestedTab(tabs, 'account', 'code')).toBe('text')
    expect(requestedTab(tabs, null, 'code')).toBe('code')
    expect(requestedTab(tabs, 'data', 'code')).toBe('data')
  })
})

describe('the dialog', () => {
  it('opens at the asked tab once, moves with the arrows and keeps its tab after closing', async () => {
    expect(shown()).toBe(false)
    openSettings('lock')
    await settle()
    expect(shown()).toBe(true)
    expect(tabIds()).toEqual(['tab-text', 'tab-code', 'tab-ui', 'tab-data', 'tab-lock', 'tab-account'])
    expect(selected()).toBe('tab-lock')
    expect(appStore.settingsTab).toBeNull()
    const strip = root.querySelector('[role=tablist]')!
    key(strip, 'ArrowRight')
    await settle()
    expect(selected()).toBe('tab-account')
    expect(document.activeElement?.id).toBe('tab-account')
    key(strip, 'ArrowRight')
    await settle()
    expect(selected()).toBe('tab-text')
    expect(root.querySelector('[role=tabpanel]')?.id).toBe('panel-text')
    key(strip, 'ArrowLeft')
    key(strip, 'ArrowLeft')
    await settle()
    expect(selected()).toBe('tab-lock')
    key(window, 'Escape')
    await settle()
    expect(appStore.settingsOpen).toBe(false)
    openSettings()
    await settle()
    expect(selected()).toBe('tab-lock')
  })

  it('returns an account sub-screen first on Escape, and closes on a press outside', async () => {
    openSettings('account', 'password')
    await settle()
    key(window, 'Escape')
    await settle()
    expect(appStore.accountScreen).toBe('main')
    expect(appStore.settingsOpen).toBe(true)
    root.querySelector('.dialog')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(appStore.settingsOpen).toBe(true)
    root.querySelector('.backdrop')!.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    expect(appStore.settingsOpen).toBe(false)
  })

  it('opens the account tab without a user at text', async () => {
    appStore.user = null
    openSettings('account')
    await settle()
    expect(selected()).toBe('tab-text')
  })

  it('saves a changed setting at once', async () => {
    openSettings('text')
    await settle()
    const size = root.querySelector<HTMLInputElement>('input[type=range][min="14"]')!
    size.value = '20'
    size.dispatchEvent(new Event('input'))
    await nextTick()
    expect(root.textContent).toContain('20 px')
    expect(root.textContent).toContain('1,72')
    expect((readStored(SERVER_KEY).look as { readSize: number }).readSize).toBe(20)
  })

  it('keeps the zoom within its limits', async () => {
    openSettings('ui')
    await settle()
    expect(button('Сброс')!.disabled).toBe(true)
    for (let i = 0; i < 12; i++) button('Увеличить')!.click()
    await nextTick()
    expect(uiSettings.look.zoom).toBe(140)
    expect(button('Увеличить')!.disabled).toBe(true)
    button('Сброс')!.click()
    for (let i = 0; i < 8; i++) button('Уменьшить')!.click()
    await nextTick()
    expect(uiSettings.look.zoom).toBe(80)
    expect(button('Уменьшить')!.disabled).toBe(true)
    expect(readStored(SERVER_KEY).look).toMatchObject({ zoom: 80 })
  })

  it('sends a chosen sync interval to the host, and hides the section for the local storage', async () => {
    openSettings('data')
    await settle()
    const select = [...root.querySelectorAll('select')].find((s) => s.textContent?.includes('Каждую минуту'))!
    select.value = '300'
    select.dispatchEvent(new Event('change'))
    await settle()
    expect(uiSettings.syncEvery).toBe(300)
    expect(fake.callsOf('set_sync_interval').at(-1)!.args).toEqual({ seconds: 300 })
    appStore.local = true
    await nextTick()
    expect(root.textContent).not.toContain('Синхронизация')
    expect(root.querySelector('#tab-account')?.textContent).toContain('Профиль')
  })
})

describe('the settings file', () => {
  const openData = async () => {
    openSettings('data')
    await settle()
  }

  it('saves the appearance and loads it back through the dialogs', async () => {
    uiSettings.accent = 'custom'
    uiSettings.customAccent = '#aabbcc'
    uiSettings.look = { ...uiSettings.look, readSize: 20 }
    await openData()
    fake.shell.answers.save.push('/home/anna/velmar-settings.json')
    button('Сохранить в файл…')!.click()
    await settle()
    expect(fake.shell.dialogs.at(-1)).toMatchObject({ kind: 'save', args: { title: 'Сохранить настройки', defaultPath: 'velmar-settings.json' } })
    const written = fake.textFiles.get('/home/anna/velmar-settings.json')!
    expect(JSON.parse(written)).toMatchObject({ format: 'velmar-settings', accent: 'custom', accentCustom: '#aabbcc', look: { readSize: 20 } })
    expect(appStore.toast?.text).toBe('Настройки сохранены: velmar-settings.json')

    fake.textFiles.set('/home/anna/other.json', JSON.stringify({ format: 'corvindale-desktop-settings', theme: 'dark', accent: 'grey', look: { zoom: 120 } }))
    fake.shell.answers.open.push('/home/anna/other.json')
    button('Загрузить из файла…')!.click()
    await settle()
    expect(uiSettings).toMatchObject({ theme: 'dark', accent: 'custom', customAccent: '#666666' })
    expect(uiSettings.look).toMatchObject({ zoom: 120, readSize: 17 })
    expect(readStored(SERVER_KEY)).toMatchObject({ theme: 'dark', customAccent: '#666666', look: { zoom: 120 } })
    expect(document.documentElement.style.getPropertyValue('--accent-l')).toBe('#666666')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(appStore.toast?.text).toBe('Настройки загружены: other.json')
  })

  it.each([
    ['not JSON', '{"theme": "dark"', 'Это не файл настроек: не удаётся прочитать JSON.'],
    ['another format', '{"format": "other", "theme": "dark", "look": {"zoom": 120}}', 'Это не файл настроек Velmar.'],
  ])('applies nothing from a file that is %s', async (_, text, toast) => {
    await openData()
    const before = JSON.stringify(readStored(SERVER_KEY))
    fake.textFiles.set('/tmp/bad.json', text)
    fake.shell.answers.open.push('/tmp/bad.json')
    button('Загрузить из файла…')!.click()
    await settle()
    expect(appStore.toast).toMatchObject({ text: toast, error: true })
    expect(uiSettings.theme).toBe('system')
    expect(JSON.stringify(readStored(SERVER_KEY))).toBe(before)
  })
})

describe('the data column', () => {
  const openData = async () => {
    openSettings('data')
    await settle()
  }

  describe('the backups readable without the key', () => {
    // 17 December 2026, noon, in the tests' zone; the copies are from the 15th.
    const now = new Date(2026, 11, 17, 12, 0)
    const at = (hours: number, minutes: number) => Math.floor(new Date(2026, 11, 15, hours, minutes).getTime() / 1000)
    const copy = (minutes: number, plain: boolean) => ({
      path: `/b/notes-${minutes}.db`,
      name: `notes-${minutes}.db`,
      ts: at(9, minutes),
      size: 3 * 1024 * 1024,
      plain,
    })
    const marked = () => [...root.querySelectorAll('.plain-copies li')].map((li) => li.textContent?.replace(/\s+/g, ' ').trim())
    beforeEach(() => vi.useFakeTimers({ toFake: ['Date'], now }))
    afterEach(() => vi.useRealTimers())

    it.each([
      [1, '1 копия не зашифрована'],
      [2, '2 копии не зашифрованы'],
      [5, '5 копий не зашифрованы'],
    ])('names %i plain copies among sealed ones while encryption is on', async (count, heading) => {
      Object.assign(fake, { encrypted: true, encryptionWanted: true })
      fake.backups = [copy(59, false), ...Array.from({ length: count }, (_, i) => copy(50 - i, true))]
      await openData()
      expect(root.querySelector('.plain-copies .heading')?.textContent).toBe(heading)
      expect(marked()).toEqual(Array.from({ length: count }, (_, i) => `15 декабря, 09:${50 - i}, 3.0 МБ не зашифрована`))
      expect(root.querySelector('.plain-copies .note')?.textContent).toContain('можно прочитать без ключа')
    })

    // Every copy of a plain store is plain, and so are those of a store being decrypted: no alarm.
    it.each([
      [false, false],
      [true, false],
    ])('marks nothing while encrypted is %s and encryption is not asked for', async (encrypted, wanted) => {
      Object.assign(fake, { encrypted, encryptionWanted: wanted })
      fake.backups = [copy(59, true), copy(58, true)]
      await openData()
      expect(root.querySelector('.plain-copies')).toBeNull()
    })
  })

  it('loads the status on entering, saves a backup under the UTC date, and restarts only after a restore succeeded', async () => {
    await openData()
    expect(fake.callsOf('data_status').length).toBeGreaterThan(0)
    expect(fake.callsOf('thumb_cache_info').length).toBeGreaterThan(0)
    fake.shell.answers.save.push('/tmp/copy.db')
    button('Сохранить…')!.click()
    await settle()
    expect(fake.shell.dialogs.at(-1)!.args.defaultPath).toBe(`velmar-${new Date().toISOString().slice(0, 10)}.db`)
    expect(appStore.toast?.text).toBe('Копия сохранена: copy.db (40 КБ)')
    // A full disk reads in Russian, the system's words apart.
    fake.fail('backup_db', 'No space left on device', 1)
    fake.shell.answers.save.push('/tmp/copy.db')
    button('Сохранить…')!.click()
    await settle()
    expect(appStore.toast).toMatchObject({
      text: 'Не удалось сделать копию: на диске нет места: освободите место и повторите.\n(No space left on device)',
      error: true,
    })

    // The automatic backup's last failure stands under its switch until a backup lands.
    const { autoBackup } = await import('../../stores/settings')
    fake.fail('backup_auto', 'database error: database or disk is full', 1)
    await autoBackup()
    await settle()
    expect(root.querySelector('.backup-failed')?.textContent).toMatch(
      /^Автоматическая копия базы не сохранилась \(сегодня, \d\d:\d\d\): на диске нет места: освободите место и повторите\.\n\(database or disk is full\)$/,
    )
    await autoBackup()
    await settle()
    expect(root.querySelector('.backup-failed')).toBeNull()

    fake.fail('restore_backup', 'Это не копия базы Velmar: файл не база данных', 1)
    fake.shell.answers.open.push('/tmp/copy.db')
    fake.shell.answers.message.push(true)
    button('Восстановить…')!.click()
    await settle()
    expect(fake.shell.dialogs.at(-1)).toMatchObject({ kind: 'message', args: { title: 'Восстановление из копии' } })
    expect(appStore.toast).toMatchObject({ text: 'Это не копия базы Velmar: файл не база данных', error: true })
    expect(fake.callsOf('restart_app')).toHaveLength(0)
    expect(button('Восстановить…')!.disabled).toBe(false)
    const tried = fake.callsOf('restore_backup').length

    fake.shell.answers.open.push('/tmp/copy.db')
    fake.shell.answers.message.push(false)
    button('Восстановить…')!.click()
    await settle()
    expect(fake.callsOf('restore_backup')).toHaveLength(tried)

    fake.shell.answers.open.push('/tmp/copy.db')
    fake.shell.answers.message.push(true)
    button('Восстановить…')!.click()
    await settle()
    expect(fake.callsOf('restore_backup')).toHaveLength(tried + 1)
    expect(fake.callsOf('restart_app')).toHaveLength(1)
  })

  it('switches the encryption and shows the pending restart', async () => {
    await openData()
    const box = [...root.querySelectorAll('label')].find((l) => l.textContent?.includes('Шифровать базу'))!.querySelector('input')!
    expect(box.disabled).toBe(false)
    box.checked = true
    box.dispatchEvent(new Event('change'))
    await settle()
    expect(fake.callsOf('set_encryption').at(-1)!.args).toEqual({ enabled: true })
    expect(root.textContent).toContain('Шифрование включится после перезапуска.')
    expect(button('Перезапустить')).toBeDefined()
  })

  it('shows the cache limit in words and keeps it disabled while the information is missing', async () => {
    fake.fail('thumb_cache_info', 'no cache', 1)
    await openData()
    const limit = [...root.querySelectorAll('select')].find((s) => s.textContent?.includes('1 ГБ'))!
    expect(limit.disabled).toBe(true)
    expect(limit.value).toBe('200')
    expect(button('Очистить кэш')!.disabled).toBe(true)
  })

  it('rebuilds the notes with the progress on the button and the backup buttons waiting, then syncs', async () => {
    await openData()
    button('Пересобрать…')!.click()
    await settle()
    expect(appStore.toast?.text).toBe('Нет заметок для пересборки')

    const db = fake.db
    db.create({ name: 'С кодом', role: ROLE.document, parent_id: null, content: '```ts\nx\n```' } as never)
    db.create({ name: 'Без кода', role: ROLE.document, parent_id: null, content: 'текст' } as never)
    await loadNodes()
    // The first note's read waits for the test: the rebuild is under way meanwhile.
    let release = () => {}
    const held = new Promise<void>((go) => (release = go))
    fake.handle('get_node', async ({ id }) => {
      await held
      return db.get(id as string)
    })
    fake.shell.answers.message.push(true)
    button('Пересобрать…')!.click()
    await vi.waitFor(() => expect(fake.callsOf('get_node')).toHaveLength(1))
    await nextTick()
    expect(fake.shell.dialogs.at(-1)).toMatchObject({
      kind: 'message',
      args: { title: 'Пересобрать', message: 'Пересобрать вид заметок на сервере (проверим 2)? У заметок с кодом изменится время правки.' },
    })
    expect(root.textContent).toMatch(/\d из 2/)
    expect(button('Сохранить…')!.disabled).toBe(true)
    release()
    await vi.waitFor(() => expect(appStore.toast?.text).toBe('Пересобрано: 1'), { timeout: 5000 })
    await settle()
    expect(button('Сохранить…')!.disabled).toBe(false)
    expect(fake.callsOf('sync_now').length).toBeGreaterThan(0)
  })

  it.each([
    ['off', 'Обновления не настроены', 'В этой сборке нет ключа обновлений', 'Проверить'],
    ['available', 'Доступна версия 1.9.0', 'У вас 1.8.0', 'Установить…'],
    ['checking', 'Проверяю…', 'Проверка раз в сутки', 'Проверить'],
    ['none', 'Установлена последняя версия', 'Velmar 1.8.0', 'Проверить'],
  ] as const)('shows the updater in phase %s', async (phase, status, detail, label) => {
    Object.assign(updateState, { phase, version: '1.9.0', card: false })
    await openData()
    const row = root.querySelector('.update')!
    expect(row.textContent).toContain(status)
    expect(row.textContent).toContain(detail)
    const act = row.querySelector('button')!
    expect(act.textContent?.trim()).toBe(label)
    expect(act.disabled).toBe(phase === 'checking')
    if (phase !== 'available') return
    act.click()
    await settle()
    expect(updateState.card).toBe(true)
    expect(appStore.settingsOpen).toBe(false)
  })

  it('offers the settings sync only for a server account, its groups waiting for the switch', async () => {
    await openData()
    const groups = () => [...root.querySelectorAll('label.group input')] as HTMLInputElement[]
    expect(groups().map((g) => g.disabled)).toEqual([true, true, true, true])
    expect(root.textContent).toContain('Настройки на всех компьютерах')
    appStore.local = true
    await settle()
    expect(root.textContent).not.toContain('Настройки на всех компьютерах')
    expect(root.textContent).not.toContain('Синхронизация')
  })
})

describe('the footer', () => {
  it('puts the look back to its defaults and keeps the theme', async () => {
    updateSettings({ theme: 'dark', tint: true, look: { ...uiSettings.look, zoom: 120, readSize: 20 } })
    openSettings('ui')
    await settle()
    button('Сбросить всё')!.click()
    await settle()
    expect(uiSettings.look).toEqual(lookDefaults)
    expect(uiSettings.tint).toBe(false)
    expect(uiSettings.theme).toBe('dark')
    expect(readStored(SERVER_KEY).look).toEqual(lookDefaults)
  })
})
