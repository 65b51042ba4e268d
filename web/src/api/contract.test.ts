import { afterEach, describe, expect, it } from 'vitest'
import { api } from './commands'
import { useBridge } from './bridge'
import { compareRuns, runContractScript, shape } from './contract'
import { FakeHost } from './fake'

afterEach(() => useBridge(null))

describe('the contract script on the fake host', () => {
  it('runs through, with the host texts where the host refuses', async () => {
    useBridge(new FakeHost())
    const steps = await runContractScript(api)
    const errors = Object.fromEntries(steps.filter((s) => s.error !== undefined).map((s) => [s.step, s.error]))
    expect(errors).toEqual({
      'list_nodes without a session': 'not signed in',
      'lock_set short': 'PIN: ровно 6 цифр',
      'create_local blank': 'укажите имя',
      'move_node into itself': 'cannot move: a note cannot be moved into itself',
      'add_file as JSON': 'expected the file as raw bytes',
      'thumb_put unknown kind': 'unknown thumbnail kind',
      'set_storage_base bad': 'invalid storage address: it must start with http:// or https://',
      'set_web_base bad': 'invalid address: it must start with http:// or https://',
      'unknown command': 'Command no_such_command not found',
      'missing key': 'invalid args `id` for command `get_node`: command get_node missing required key id',
      'bytes to a keyed command':
        'invalid args `id` for command `get_node`: command get_node expected a value for key id but the IPC call used a bytes payload',
    })
    const byStep = Object.fromEntries(steps.map((s) => [s.step, s.value]))
    expect(byStep['file_data']).toEqual({ bytes: 7 })
    expect(byStep['lock_check wrong']).toEqual({ result: 'wrong', left: 4, secs: 0 })
    expect(shape(byStep['create_local'])).toEqual({ user: { id: 'string', username: 'string' }, server_url: 'string', offline: 'boolean' })
  })

  it('tells a changed shape, a changed text and a changed outcome apart', () => {
    const base = [
      { step: 'a', value: { x: 1, y: [{ z: 'q' }] } },
      { step: 'b', error: 'not signed in' },
      { step: 'c', value: null },
    ]
    expect(compareRuns(base, base)).toEqual([])
    expect(
      compareRuns(base, [
        { step: 'a', value: { x: '1', y: [{ w: 'q' }] } },
        { step: 'b', error: 'not logged in' },
        { step: 'c', error: 'boom' },
      ]),
    ).toEqual(['a.x: "number" vs "string"', 'a.y[]: keys ["z"] vs ["w"]', 'b: "not signed in" vs "not logged in"', 'c: fake answered, host failed "boom"'])
  })
})
