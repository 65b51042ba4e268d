import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { blankNode, installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import { ROLE } from '../../api/constants'
import { notePaneHooks } from '../../lib/notePaneHooks'
import { appStore, findReplace, hideToast, loadNodes } from '../../stores/app'
import FindReplaceDialog from './FindReplaceDialog.vue'
import { drawnPart, loadTexts, seedQuery } from './findDialog'

let fake: FakeHost
let app: App | null = null
let root: HTMLElement

const text = () => root.textContent ?? ''
const boxes = () => [...root.querySelectorAll<HTMLInputElement>('input[type=checkbox][aria-label^="Совпадение"]')]
const button = (label: RegExp) => [...root.querySelectorAll('button')].find((b) => label.test(b.textContent ?? ''))!

beforeEach(async () => {
  fake = installFakeHost()
  fake.signIn()
  appStore.local = true
  hideToast()
  const put = (id: string, name: string, content: string, extra = {}) =>
    fake.db.put(blankNode({ id, name, role: ROLE.document, content, content_compiled: `<p>${content}</p>`, ...extra }))
  put('b', 'Яблоко', 'кот кот кот')
  put('a', 'ёжик', 'котлета и кот')
  put('c', 'Не скачано', '', { content_loaded: false })
  await loadNodes()
  root = document.createElement('div')
  document.body.append(root)
  app = createApp(FindReplaceDialog)
  app.mount(root)
})
afterEach(() => {
  app?.unmount()
  root.remove()
  findReplace.open = false
  useBridge(null)
  notePaneHooks.flushPendingSave = async () => true
})

async function openWith(query: string) {
  findReplace.query = query
  findReplace.open = true
  await expect.poll(() => text()).toContain('Не загружено заметок: 1')
  await nextTick()
}

describe('FindReplaceDialog', () => {
  it('writes the pending save before loading, lists notes in Russian order, replaces only ticked matches', async () => {
    const order: string[] = []
    notePaneHooks.flushPendingSave = async () => {
      order.push('flush')
      return true
    }
    fake.handle('get_node', ({ id }) => {
      order.push('get')
      return fake.db.get(id as string)
    })
    await openWith('кот')
    expect(order[0]).toBe('flush')
    expect(findReplace.query).toBe('')
    expect(text()).toContain('5 в 2 заметках')
    const names = [...root.querySelectorAll('.note-head strong')].map((e) => e.textContent)
    expect(names).toEqual(['ёжик', 'Яблоко'])
    boxes()[3].click() // the second "кот" of "Яблоко"
    await nextTick()
    expect(button(/^Заменить/).textContent).toBe('Заменить 4')
    ;(root.querySelector('input[placeholder="Заменить на"]') as HTMLInputElement).value = 'пёс'
    root.querySelector('input[placeholder="Заменить на"]')!.dispatchEvent(new Event('input'))
    await nextTick()
    button(/^Заменить/).click()
    await expect.poll(() => findReplace.open).toBe(false)
    expect(fake.db.get('b')?.content).toBe('пёс кот пёс')
    expect(fake.db.get('a')?.content).toBe('пёслета и пёс')
    expect(appStore.toast?.text).toBe('Заменено в 2 заметках')
  })

  it('ticks every match again when the query changes', async () => {
    await openWith('кот')
    boxes()[0].click()
    await nextTick()
    expect(button(/^Заменить/).textContent).toBe('Заменить 4')
    const field = root.querySelector<HTMLInputElement>('input[placeholder="Найти"]')!
    field.value = 'ко'
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect(button(/^Заменить/).textContent).toBe('Заменить 5')
  })
})

describe('a regular expression in the dialog', () => {
  it('finds Russian words with \\b and \\w, and says so while the option is on', async () => {
    await openWith('\\bкот\\w*')
    expect(text()).not.toContain('учитывают буквы любого алфавита')
    root.querySelectorAll<HTMLInputElement>('.options input[type=checkbox]')[2].click()
    await expect.poll(() => text()).toContain('5 в 2 заметках')
    expect(text()).toContain('В регулярном выражении \\w, \\W, \\b и \\B учитывают буквы любого алфавита, в том числе русские.')
    const matches = [...root.querySelectorAll('.results del')].map((m) => m.textContent)
    expect(matches).toContain('котлета')
  })
})

describe('the dialog steps', () => {
  it.each([
    ['дано', 'x', 'y', 'дано'],
    ['', 'выделено', 'стр', 'выделено'],
    ['', 'две\nстроки', 'стр', 'стр'],
    ['', 'я'.repeat(81), '', ''],
    ['', 'я'.repeat(80), '', 'я'.repeat(80)],
  ])('seedQuery(%j, %j, %j)', (handed, editor, page, expected) => {
    expect(seedQuery(handed, editor, page)).toBe(expected)
  })

  it('loads 24 at a time and counts failures and texts not downloaded', async () => {
    let running = 0
    let most = 0
    const ids = Array.from({ length: 60 }, (_, i) => `n${i}`)
    const got = await loadTexts(ids, async (id) => {
      running++
      most = Math.max(most, running)
      await new Promise((r) => setTimeout(r, 1))
      running--
      if (id === 'n1') throw 'boom'
      if (id === 'n2') return null
      return blankNode({ id, name: id, role: ROLE.document, content: id === 'n3' ? '' : 'x', content_loaded: id !== 'n3' && id !== 'n4' })
    })
    expect(most).toBe(24)
    expect(got.failed).toBe(3)
    expect(got.texts.has('n3')).toBe(false)
    expect(got.texts.get('n4')).toEqual({ content: 'x', compiled: '' })
  })

  it('cuts the drawn matches at the budget', () => {
    const m = (start: number) => ({ start, end: start + 1, line: 1, match: 'x', groups: [], before: '', after: '' })
    const note = (id: string) => blankNode({ id, name: id, role: ROLE.document })
    const results = [
      { note: note('a'), matches: [m(0), m(1), m(2)] },
      { note: note('b'), matches: [m(0), m(1)] },
      { note: note('c'), matches: [m(0)] },
    ]
    const { drawn, cut } = drawnPart(results, 4)
    expect(drawn.map((d) => [d.note.id, d.matches.length])).toEqual([
      ['a', 3],
      ['b', 1],
    ])
    expect(cut).toBe(true)
    expect(drawnPart(results, 6).cut).toBe(false)
  })
})
