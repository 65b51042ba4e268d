import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { blankNode, installFakeHost, type FakeHost } from '../api/fake'
import { useBridge } from '../api/bridge'
import { ROLE } from '../api/constants'
import { appStore, hideToast, loadNodes, openSettings } from '../stores/app'
import SettingsDialog from '../components/settings/SettingsDialog.vue'
import { uiSettings } from '../stores/settings'
import FilesView from './FilesView.vue'
import { UNMEASURED_ROWS } from '../components/files/filesRows'
import { fileIndexState } from '../components/files/viewerParts'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement

const text = () => root.textContent ?? ''
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await nextTick()
}
const key = (k: string, extra: KeyboardEventInit = {}, target: EventTarget = document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }))
const previewLabel = () => root.querySelector('[role=dialog][aria-label^="Просмотр"]')?.getAttribute('aria-label') ?? null

async function mount(local: boolean, more = 0): Promise<void> {
  fake = installFakeHost()
  fake.signIn()
  appStore.local = local
  for (const [id, name, ts] of [
    ['a', 'первый.pdf', 3],
    ['b', 'второй.docx', 2],
    ['c', 'третий.png', 1],
  ] as const) {
    fake.db.put(blankNode({ id, name, role: ROLE.resource, content: name, size: 10, created_timestamp: ts, base_ts: null }))
  }
  for (let i = 0; i < more; i++) fake.db.put(blankNode({ id: `m${i}`, name: `файл ${i}.txt`, role: ROLE.resource, size: 10, created_timestamp: 0 }))
  await loadNodes()
  Object.assign(uiSettings, { filesSort: 'date', filesDir: 'desc', filesGroup: 'none', filesView: 'table' })
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(FilesView)
  app.mount(root)
  await settle()
}

beforeEach(() => hideToast())
afterEach(() => {
  app?.unmount()
  app = null
  root.remove()
  useBridge(null)
  vi.unstubAllGlobals()
})

describe('FilesView', () => {
  it('offers the unsent chip and dots only for a server storage', async () => {
    await mount(false)
    expect(text()).toContain('Не отправлены')
    expect(text()).toContain('из 1 ГБ на сервере')
    expect(root.querySelectorAll('.dot')).toHaveLength(3)
    app!.unmount()
    root.remove()
    await mount(true)
    expect(text()).not.toContain('Не отправлены')
    expect(text()).toContain('на этом компьютере')
    expect(root.querySelectorAll('.dot')).toHaveLength(0)
  })

  it('selects all, clears, and opens the preview from the keys', async () => {
    await mount(true)
    key('a', { ctrlKey: true, code: 'KeyA' })
    await nextTick()
    expect(text()).toContain('3 файла · 30 Б')
    key('Escape')
    await nextTick()
    expect(root.querySelector('[role=toolbar]')).toBeNull()

    // Space opens the first shown file; arrows step in the shown order; Space closes.
    key(' ')
    await nextTick()
    expect(previewLabel()).toBe('Просмотр: первый.pdf')
    key('ArrowRight')
    await nextTick()
    expect(previewLabel()).toBe('Просмотр: второй.docx')
    key(' ')
    await nextTick()
    expect(previewLabel()).toBeNull()

    // The hovered file comes before the first shown; typing in a field is left alone.
    root.querySelector('tr[data-id="c"]')!.dispatchEvent(new MouseEvent('mouseenter'))
    key(' ')
    await nextTick()
    expect(previewLabel()).toBe('Просмотр: третий.png')
    key('Escape')
    await nextTick()
    const search = root.querySelector<HTMLInputElement>('input[type=search]')!
    search.focus()
    key(' ', {}, search)
    key('a', { ctrlKey: true, code: 'KeyA' }, search)
    await nextTick()
    expect(previewLabel()).toBeNull()
    expect(root.querySelector('[role=toolbar]')).toBeNull()
  })

  it('leaves its keys to a dialog in front of it, where one Escape closes only the dialog', async () => {
    await mount(true)
    Object.assign(appStore, { user: { id: 'u-anna', username: 'anna' }, settingsOpen: false, settingsTab: null })
    const front = document.createElement('div')
    document.body.append(front)
    const settings = createApp(SettingsDialog)
    settings.mount(front)
    const toolbar = () => root.querySelector('[role=toolbar]')
    try {
      openSettings('text')
      await settle()
      key('a', { ctrlKey: true, code: 'KeyA' })
      key(' ')
      await nextTick()
      expect(toolbar()).toBeNull()
      expect(previewLabel()).toBeNull()

      key('Escape')
      await settle()
      expect(appStore.settingsOpen).toBe(false)
      key('a', { ctrlKey: true, code: 'KeyA' })
      await nextTick()
      expect(toolbar()).not.toBeNull()
      openSettings()
      await settle()
      key('Escape')
      await settle()
      expect(appStore.settingsOpen).toBe(false)
      expect(toolbar()).not.toBeNull()
      key('Escape')
      await nextTick()
      expect(toolbar()).toBeNull()
    } finally {
      settings.unmount()
      front.remove()
    }
  })

  it('draws only the rows in view of a long table, and tells how many it has', async () => {
    await mount(true, 500)
    expect(root.querySelector('.files-table')!.getAttribute('aria-rowcount')).toBe('504')
    expect(root.querySelectorAll('tr[data-id]')).toHaveLength(UNMEASURED_ROWS)
  })

  it('draws only the rows of tiles in view of many files', async () => {
    // A picture loads when its tile comes into view, which never happens without a layout.
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observe() {}
        disconnect() {}
      },
    )
    await mount(true, 500)
    uiSettings.filesView = 'tiles'
    await settle()
    // No layout here: one tile a row, and the rows drawn before the first measure.
    expect(root.querySelectorAll('.tiles-view .tile[data-id]')).toHaveLength(UNMEASURED_ROWS)
    expect(root.querySelector('.tiles-view .tile[data-id="m400"]')).toBeNull()
  })

  it('says why nothing is shown and resets the filters', async () => {
    await mount(true)
    const search = root.querySelector<HTMLInputElement>('input[type=search]')!
    search.value = 'щ'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(text()).toContain('По запросу «щ» с выбранными фильтрами файлов нет.')
    ;[...root.querySelectorAll('button')].find((b) => b.textContent === 'Сбросить фильтры')!.click()
    await settle()
    expect(root.querySelectorAll('tr[data-id]')).toHaveLength(3)
    ;[...root.querySelectorAll<HTMLButtonElement>('[role=radio]')].find((b) => b.textContent?.trim() === 'Дубликаты')!.click()
    await settle()
    expect(text()).toContain('Дубликатов нет: все файлы разные.')
  })

  it('lists a search of two characters or more, with the index progress and the files without text', async () => {
    await mount(true)
    fileIndexState.value = { total: 5, done: 2, empty: 1, waiting: 1, pdf: null }
    const search = root.querySelector<HTMLInputElement>('input[type=search]')!
    search.value = 'пе'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(text()).toContain('Найдено в 1 файле (из 3)')
    expect(text()).toContain('проиндексировано 2 из 4')
    expect(root.querySelector<HTMLElement>('.progress span')!.style.width).toBe('50%')
    expect(text()).toContain('Без текста для поиска: 1 (сканы без текстового слоя и пустые файлы).')
    expect(root.querySelector('.reason')?.textContent).toBe('по имени')
    fileIndexState.value = null
  })
})
