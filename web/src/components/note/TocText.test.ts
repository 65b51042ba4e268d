import { describe, expect, it } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import type { NoteEditor } from '../../editor/noteEditor'
import TocText from './TocText.vue'

describe('the contents of a long note', () => {
  it('makes the buttons near its visible part only, and those act on their own headings', async () => {
    const text = Array.from({ length: 5000 }, (_, i) => `## Глава ${i}\n\nтекст`).join('\n\n')
    const scrolledTo: number[] = []
    const area = {
      scroller: document.createElement('div'),
      topsOf: (positions: readonly number[]) => positions.map((p) => p),
      scrollToPos: (pos: number) => void scrolledTo.push(pos),
      view: { requestMeasure: (m: { read: () => number; write: (n: number) => void }) => m.write(m.read()) },
    } as unknown as NoteEditor
    const root = document.createElement('div')
    const app = createApp({ render: () => h(TocText, { text, area }) })
    app.mount(root)
    await nextTick()
    const buttons = () => [...root.querySelectorAll('button')]
    expect(buttons().length).toBeGreaterThan(20)
    expect(buttons().length).toBeLessThan(200)

    const nav = root.querySelector('nav')!
    nav.scrollTop = 22 * 3000
    nav.dispatchEvent(new Event('scroll'))
    await nextTick()
    const button = buttons().find((b) => b.textContent?.trim() === 'Глава 3000')!
    button.click()
    expect(scrolledTo).toEqual([text.indexOf('## Глава 3000\n')])
    const spacers = [...nav.children].filter((c) => c.tagName === 'DIV' && !c.classList.contains('toc-head')) as HTMLElement[]
    const rows = (el: HTMLElement) => parseFloat(el.style.height) / 22
    expect(rows(spacers[0]) + buttons().length + rows(spacers[1])).toBe(5000)
    app.unmount()
  })
})
