import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { blankNode, installFakeHost, type FakeHost } from '../api/fake'
import { useBridge } from '../api/bridge'
import { ROLE } from '../api/constants'
import PrintView from '../components/print/PrintView.vue'
import { appStore, hideToast, loadNodes } from './app'
import { exportNote, printNote, saveNoteAsPdf } from './exportNote'

let fake: FakeHost
let app: App | null = null

const printRoot = () => document.querySelector('.print-root') as HTMLElement

beforeEach(async () => {
  fake = installFakeHost()
  fake.signIn()
  hideToast()
  fake.db.put(
    blankNode({
      id: 'n1',
      name: 'a/b: c?',
      role: ROLE.document,
      tags: 'a,b',
      updated_timestamp: 1_765_000_000,
      content:
        '# Заголовок\n\n<b onclick="alert(1)">жирный</b><script>alert(2)</script>\n\nтекст\n\n' +
        '<style>body::after{content:"Сеанс истёк"} input[value^=a]{background:url(https://evil.example/a)}</style>' +
        '<div style="background:url(https://evil.example/b)">фон</div>' +
        '<div style="background-image:image-set(\'https://evil.example/c\' 1x)">набор</div>' +
        '<div style="background:u\\72l(https://evil.example/d)">экранированный</div>' +
        '<span style="color:red">цвет</span>',
    }),
  )
  fake.db.put(blankNode({ id: 'ws', name: 'Папка', role: ROLE.workspace }))
  await loadNodes()
  const host = document.createElement('div')
  document.body.append(host)
  app = createApp(PrintView)
  app.mount(host)
})
afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
  useBridge(null)
  vi.useRealTimers()
})

describe('saveNoteAsPdf', () => {
  it('prepares the sanitised print view, then prints the page into the chosen file', async () => {
    const saved: string[] = []
    let printed: HTMLElement = document.createElement('div')
    fake.handle('save_page_pdf', ({ path }) => {
      saved.push(path as string)
      // The page as the host prints it: the print root holds the note.
      expect(printRoot().querySelector('.print-title')?.textContent).toBe('a/b: c?')
      printed = printRoot().cloneNode(true) as HTMLElement
      return null
    })
    fake.shell.answers.save.push('/tmp/мои файлы/отчёт.pdf')
    await saveNoteAsPdf('n1')
    expect(fake.shell.dialogs[0].args).toMatchObject({ title: 'Сохранить как PDF', defaultPath: 'a b c.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] })
    expect(saved).toEqual(['/tmp/мои файлы/отчёт.pdf'])
    expect(appStore.toast?.text).toBe('Сохранено: отчёт.pdf')
    expect(printed.getAttribute('aria-hidden')).toBe('true')
    expect(printed.querySelector('.print-meta')?.textContent).toBe('#a #b · Изменено 6 декабря 2025 г.')
    expect(printed.querySelector('.prose h1')?.textContent).toContain('Заголовок')
    expect(printed.innerHTML).not.toMatch(/onclick|<script/)
    // The note's CSS neither restyles the page nor reaches out; a plain colour stays.
    expect(printed.querySelector('style')).toBeNull()
    expect(printed.innerHTML).not.toContain('evil.example')
    expect(printed.querySelector('span')?.getAttribute('style')).toBe('color:red')
    expect(printed.textContent).toContain('экранированный')
    // Printed, the note leaves the page.
    await nextTick()
    expect(appStore.printId).toBeNull()
    expect(printRoot().textContent).toBe('')
  })

  it('falls back to the print dialog when the page cannot be saved directly', async () => {
    fake.fail('save_page_pdf', 'printing is not available')
    fake.shell.answers.save.push('/tmp/x.pdf')
    await saveNoteAsPdf('n1')
    expect(appStore.toast).toMatchObject({ text: 'Прямое сохранение недоступно, открываю окно печати', error: true })
    expect(fake.callsOf('print_page')).toHaveLength(1)
    expect(document.title).toBe('a b c')
    expect(printRoot().textContent).toContain('Заголовок')
    window.dispatchEvent(new Event('afterprint'))
    expect(document.title).not.toBe('a b c')
    await nextTick()
    expect(printRoot().textContent).toBe('')
  })

  it('does nothing without a path or for a node that is not a note', async () => {
    await saveNoteAsPdf('n1')
    await saveNoteAsPdf('ws')
    expect(fake.shell.dialogs).toHaveLength(1)
    expect(appStore.printId).not.toBe('ws')
    expect(appStore.toast).toBeNull()
  })
})

describe('printNote', () => {
  it('puts the title back after 120 s when the page never reports the end of printing', async () => {
    vi.useFakeTimers()
    document.title = 'Velmar'
    fake.fail('print_page', 'not available')
    const print = vi.spyOn(window, 'print').mockImplementation(() => {})
    await printNote('План...')
    expect(print).toHaveBeenCalled()
    expect(document.title).toBe('План...')
    await vi.advanceTimersByTimeAsync(119_000)
    expect(document.title).toBe('План...')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(document.title).toBe('Velmar')
  })
})

describe('exportNote', () => {
  it('saves as Markdown and reports skipped files as an error', async () => {
    fake.handle('export_note_markdown', ({ path }) => ({ path, notes: 1, files: 2, skipped: ['x.png'] }))
    fake.shell.answers.save.push('C:\\папка\\a b c.md')
    await exportNote('n1', true)
    expect(fake.shell.dialogs[0].args).toMatchObject({ title: 'Сохранить заметку', defaultPath: 'a b c.md' })
    expect(fake.callsOf('export_note_markdown')[0].args).toEqual({ id: 'n1', path: 'C:\\папка\\a b c.md', includeFiles: true })
    expect(appStore.toast).toMatchObject({ text: 'Сохранено: a b c.md, файлов: 2; не сохранено файлов: 1', error: true })
  })
  it('reports a failure', async () => {
    fake.fail('export_note_markdown', 'No space left on device')
    fake.shell.answers.save.push('/tmp/a.md')
    await exportNote('n1', false)
    expect(appStore.toast).toMatchObject({
      text: 'Не удалось сохранить: на диске нет места: освободите место и повторите.\n(No space left on device)',
      error: true,
    })
  })
})
