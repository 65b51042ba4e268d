import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import { installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import type { RenameItem, RenamePlan } from '../../api/types'
import RenamePlanDialog from './RenamePlanDialog.vue'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement
const onDone = vi.fn()
const onClose = vi.fn()

const text = () => root.textContent ?? ''
const button = (label: RegExp) => [...root.querySelectorAll('button')].find((b) => label.test(b.textContent ?? ''))
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await nextTick()
}

const item = (n: number, notes = 1): RenameItem => ({
  file_id: `f${n}`,
  old: `IMG_${n}.jpg`,
  new: `Поездка ${n}.jpg`,
  note_id: 'note',
  note_name: 'Поездка',
  notes,
  // A field the page does not know travels back untouched.
  ...({ extra: n } as object),
})

async function open(plan: RenamePlan | string): Promise<void> {
  fake.handle('rename_plan', () => {
    if (typeof plan === 'string') throw plan
    return plan
  })
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(RenamePlanDialog, { ids: ['f1', 'f2'], onDone, onClose }) })
  app.mount(root)
  await settle()
}

beforeEach(() => {
  fake = installFakeHost()
  fake.signIn()
  onDone.mockClear()
  onClose.mockClear()
})
afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
  useBridge(null)
})

describe('RenamePlanDialog', () => {
  it('shows the plan, sends its items back as received with the captions choice, and reports', async () => {
    fake.handle('rename_apply', () => ({ files: 2, notes: 1 }))
    await open({ items: [item(1), item(2, 3)], skipped: [] })
    expect(fake.callsOf('rename_plan').map((c) => c.args)).toEqual([{ ids: ['f1', 'f2'] }])
    expect(text()).toContain('Файлы получат имя заметки, в которую вставлены, и номер по порядку появления в ней.')
    expect(text()).toContain('Поездка · в 3 заметках, берём первую')
    expect(text()).not.toContain('Поездка · в 1')
    const captions = root.querySelector<HTMLInputElement>('input[type=checkbox]')!
    expect(captions.checked).toBe(true)
    captions.click()
    button(/^\s*Переименовать 2 файла\s*$/)!.click()
    await settle()
    expect(fake.callsOf('rename_apply').map((c) => c.args)).toEqual([{ items: [item(1), item(2, 3)], alts: false }])
    expect(onDone).toHaveBeenCalledWith({ items: [item(1), item(2, 3)], alts: false, files: 2, notes: 1 })
  })

  it('lists six skipped files and counts the rest; with nothing to rename there is no rename button', async () => {
    const skipped = Array.from({ length: 8 }, (_, i) => ({ file_id: `s${i}`, old: `file${i}.bin`, reason: 'не вставлен ни в одну заметку' }))
    await open({ items: [], skipped })
    expect(text()).toContain('Переименовывать нечего.')
    expect(text()).toContain('Пропущено: 8')
    expect(root.querySelectorAll('.skipped li')).toHaveLength(6)
    expect(text()).toContain('file5.bin — не вставлен ни в одну заметку')
    expect(text()).not.toContain('file6.bin')
    expect(text()).toContain('и ещё 2')
    expect(button(/Переименовать/)).toBeUndefined()
    expect(text()).not.toContain('Заменить подписи')
  })

  it('shows a failed plan as an alert only, and a failed apply keeps the button for another try', async () => {
    await open('database is locked')
    expect(root.querySelector('[role=alert]')?.textContent).toBe('База заметок занята: повторите чуть позже.\n(database is locked)')
    expect(text()).not.toContain('Ищу')
    app!.unmount()
    root.remove()

    fake.fail('rename_apply', 'note changed meanwhile', 1)
    fake.handle('rename_apply', () => ({ files: 1, notes: 0 }))
    await open({ items: [item(1)], skipped: [] })
    button(/Переименовать 1 файл/)!.click()
    await settle()
    expect(root.querySelector('[role=alert]')?.textContent).toBe('Не удалось выполнить действие.\n(note changed meanwhile)')
    expect(onDone).not.toHaveBeenCalled()
    const retry = button(/Переименовать 1 файл/)!
    expect(retry.disabled).toBe(false)
    retry.click()
    await settle()
    expect(onDone).toHaveBeenCalledTimes(1)
  })

  it('closes on Escape, on the close button and on a press on the backdrop itself', async () => {
    await open({ items: [item(1)], skipped: [] })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    root.querySelector<HTMLButtonElement>('button[aria-label="Закрыть"]')!.click()
    root.querySelector('.dialog')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(onClose).toHaveBeenCalledTimes(2)
    root.querySelector('.backdrop')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(onClose).toHaveBeenCalledTimes(3)
  })
})
