import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { blankNode, installFakeHost, type FakeHost } from '../../api/fake'
import { useBridge } from '../../api/bridge'
import { ROLE } from '../../api/constants'
import { appStore, hideToast, loadNodes } from '../../stores/app'
import { applyReplacements, CHANGED_SINCE_LOAD, type Replacement } from './replaceNotes'

let fake: FakeHost

const note = (id: string, content: string) => fake.db.put(blankNode({ id, name: id, role: ROLE.document, content, content_compiled: `<p>${content}</p>` }))

const replacing = (id: string, from: string, to: string): Replacement => ({
  id,
  before: { content: from, compiled: `<p>${from}</p>` },
  content: to,
})

beforeEach(async () => {
  fake = installFakeHost()
  fake.signIn()
  appStore.local = true
  hideToast()
  note('a', 'кот')
  note('b', 'кот и кот')
  note('c', 'кот')
  await loadNodes()
})
afterEach(() => useBridge(null))

describe('applyReplacements', () => {
  it('writes each note with fresh HTML and undoes to the loaded text and HTML', async () => {
    const steps: Array<[number, number]> = []
    const written = await applyReplacements([replacing('a', 'кот', 'пёс'), replacing('b', 'кот и кот', 'пёс и кот')], (d, t) => steps.push([d, t]))
    expect(written).toBe(2)
    expect(steps).toEqual([
      [0, 2],
      [1, 2],
      [2, 2],
    ])
    expect(fake.db.get('a')).toMatchObject({ content: 'пёс', content_compiled: expect.stringContaining('пёс') })
    expect(appStore.toast).toMatchObject({ text: 'Заменено в 2 заметках', error: false })
    appStore.toast!.undo!()
    await expect.poll(() => fake.db.get('b')?.content).toBe('кот и кот')
    expect(fake.db.get('b')?.content_compiled).toBe('<p>кот и кот</p>')
    expect(fake.db.get('a')?.content_compiled).toBe('<p>кот</p>')
  })

  it('goes on past a failure and reports the last error with the count', async () => {
    fake.fail('update_node', 'database is locked', 1)
    const written = await applyReplacements([replacing('a', 'кот', 'пёс'), replacing('c', 'кот', 'пёс')])
    expect(written).toBe(1)
    expect(fake.db.get('a')?.content).toBe('кот')
    expect(fake.db.get('c')?.content).toBe('пёс')
    expect(appStore.toast).toMatchObject({
      text: 'Заменено в 1 из 2: база заметок занята: повторите чуть позже.\n(database is locked)',
      error: true,
      undo: null,
    })
  })

  it('leaves a note changed between loading and writing alone', async () => {
    fake.db.update('a', { content: 'кот, написанный позже' })
    const written = await applyReplacements([replacing('a', 'кот', 'пёс'), replacing('c', 'кот', 'пёс')])
    expect(written).toBe(1)
    expect(fake.db.get('a')?.content).toBe('кот, написанный позже')
    expect(appStore.toast).toMatchObject({ text: `Заменено в 1 из 2: ${CHANGED_SINCE_LOAD}`, error: true })
  })

  it('undo writes back only notes still holding the replaced text', async () => {
    await applyReplacements([replacing('a', 'кот', 'пёс'), replacing('c', 'кот', 'пёс')])
    const undo = appStore.toast!.undo!
    fake.db.update('a', { content: 'пёс и правка после замены' })
    undo()
    await expect.poll(() => fake.db.get('c')?.content).toBe('кот')
    await expect.poll(() => appStore.toast?.text).toBe(CHANGED_SINCE_LOAD)
    expect(appStore.toast?.error).toBe(true)
    expect(fake.db.get('a')?.content).toBe('пёс и правка после замены')
  })
})
