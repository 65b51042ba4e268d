import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import FindBar, { type FindArea, type TextChange } from './FindBar.vue'

let app: App | null = null
let root: HTMLElement

function mount(props: { text: string; editable: boolean; withReplace?: boolean; seed?: string; ping?: number }) {
  const revealed: Array<[number, number]> = []
  const applied: TextChange[] = []
  const area: FindArea = { reveal: (from, to) => revealed.push([from, to]) }
  const state = reactive({ ...props })
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(FindBar, { ...state, area, onApply: (c: TextChange) => applied.push(c) }) })
  app.mount(root)
  return { revealed, applied, state }
}

const query = () => root.querySelector<HTMLInputElement>('input[placeholder="Найти"]')!
const counter = () => root.querySelector('.counter')!.textContent
async function type(field: HTMLInputElement, text: string) {
  field.value = text
  field.dispatchEvent(new Event('input'))
  await nextTick()
  await nextTick()
}
const buttonByText = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim().startsWith(text))!

afterEach(() => {
  app?.unmount()
  root.remove()
})

describe('FindBar', () => {
  it('counts, steps with wrap-around and reveals the current match', async () => {
    const { revealed } = mount({ text: 'кот и кот', editable: true, seed: 'кот' })
    await nextTick()
    expect(counter()).toBe('1 из 2')
    expect(revealed.at(-1)).toEqual([0, 3])
    query().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await nextTick()
    expect(counter()).toBe('2 из 2')
    expect(revealed.at(-1)).toEqual([6, 9])
    query().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await nextTick()
    expect(counter()).toBe('1 из 2')
    await type(query(), 'пёс')
    expect(counter()).toBe('нет')
    await type(query(), '')
    expect(counter()).toBe('')
  })

  it('selects again for the query, its options and the steps, never for an edit of the text', async () => {
    const { revealed, state } = mount({ text: 'foo bar\nfoo\nthird line', editable: true, seed: 'foo' })
    await nextTick()
    expect(revealed).toEqual([[0, 3]])
    // Typing at the end of the last line, and an edit that takes away the current match.
    for (const text of ['foo bar\nfoo\nthird lineX', 'foo bar\nfoo\nthird lineXY', 'bar\nfoo\nthird lineXY']) {
      state.text = text
      await nextTick()
    }
    expect(revealed).toEqual([[0, 3]])
    expect(counter()).toBe('1 из 1')
    query().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await nextTick()
    expect(revealed.at(-1)).toEqual([4, 7])
    root.querySelector<HTMLInputElement>('input[aria-label="Учитывать регистр"]')!.click()
    await nextTick()
    expect(revealed).toHaveLength(3)
    await type(query(), 'line')
    expect(revealed.at(-1)).toEqual([14, 18])
    state.ping = 2
    await nextTick()
    expect(revealed).toHaveLength(5)
  })

  it('shows "ошибка" for a broken pattern', async () => {
    mount({ text: 'a', editable: true })
    root.querySelector<HTMLInputElement>('input[aria-label="Регулярное выражение"]')!.click()
    await type(query(), '(a')
    expect(counter()).toBe('ошибка')
    expect(query().classList.contains('bad')).toBe(true)
  })

  it('only counts in a protected note: no selecting, no replacing', async () => {
    const { revealed } = mount({ text: 'кот', editable: false, seed: 'кот', withReplace: true })
    await nextTick()
    expect(counter()).toBe('1 из 1')
    expect(revealed).toEqual([])
    expect(root.querySelector('input[placeholder="Заменить на"]')).toBeNull()
  })

  it('answers replacements as change records', async () => {
    const { applied } = mount({ text: 'a12 b3', editable: true, withReplace: true })
    root.querySelector<HTMLInputElement>('input[aria-label="Регулярное выражение"]')!.click()
    await type(query(), '(\\d+)')
    await type(root.querySelector<HTMLInputElement>('input[placeholder="Заменить на"]')!, '[$1]')
    buttonByText('Заменить').click()
    buttonByText('Все').click()
    expect(applied).toEqual([
      { text: 'a[12] b3', start: 1, end: 5 },
      { text: 'a[12] b[3]', start: 0, end: 0 },
    ])
  })
})
