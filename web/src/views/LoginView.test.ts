import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, type App as VueApp } from 'vue'
import type { FakeHost } from '../api/fake'

let fake: FakeHost
let app: VueApp | null = null
let root: HTMLElement
let signedIn: unknown[][]

async function show() {
  const LoginView = (await import('./LoginView.vue')).default
  const { lockState } = await import('../stores/lock')
  root = document.createElement('div')
  document.body.append(root)
  app = createApp({ render: () => h(LoginView, { onSignedIn: (...args: unknown[]) => signedIn.push(args) }) })
  app.mount(root)
  await settle()
  return { lockState }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}
const q = <E extends Element = HTMLInputElement>(sel: string) => root.querySelector<E>(sel)!
const field = (label: string) => [...root.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent === label)!.querySelector('input')!
function type(input: HTMLInputElement, value: string, commit = false) {
  input.value = value
  input.dispatchEvent(new Event('input'))
  if (commit) input.dispatchEvent(new Event('change'))
}
async function submit() {
  q<HTMLFormElement>('form').dispatchEvent(new Event('submit', { cancelable: true }))
  await settle()
}
const error = () => root.querySelector('[role=alert]')?.textContent ?? ''
const tab = (name: string) => [...root.querySelectorAll<HTMLButtonElement>('[role=tab]')].find((b) => b.textContent?.trim() === name)!

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  signedIn = []
  fake = (await import('../api/fake')).installFakeHost()
})
afterEach(async () => {
  app?.unmount()
  root?.remove()
  ;(await import('../api/bridge')).useBridge(null)
})

describe('server sign-in', () => {
  it('goes through the second step: wrong code, then the right one; password never kept', async () => {
    fake.accounts.push({ id: 'u-bob', username: 'bob', password: 'pw', totp: '123456' })
    await show()
    type(field('Адрес сервера'), 'https://notes.example.com/')
    type(field('Логин'), '  bob ')
    type(field('Пароль'), 'wrong')
    await submit()
    expect(error()).toBe('Неверный логин или пароль.')
    expect(field('Пароль').value).toBe('')
    type(field('Пароль'), 'pw')
    await submit()
    expect(fake.callsOf('login').at(-1)!.args).toEqual({ serverUrl: 'https://notes.example.com/', username: 'bob', password: 'pw' })
    expect(q('h2').textContent).toBe('Код подтверждения')
    expect(root.querySelector('[role=tablist]')).toBeNull()
    expect(root.textContent).toContain('введите шестизначный код для аккаунта bob.')
    const code = field('Код')
    // Backup codes ("4f9a-21c7") have letters and are longer than the app's six digits.
    expect([code.maxLength, code.inputMode, code.autocomplete]).toEqual([32, '', 'one-time-code'])
    expect(document.activeElement).toBe(code)
    type(code, '000000')
    await submit()
    expect(error()).toBe('Код не подошёл. Проверьте код в приложении и попробуйте ещё раз.')
    type(field('Код'), ' 123456 ')
    await submit()
    expect(fake.callsOf('verify_2fa').at(-1)!.args).toMatchObject({ code: '123456' })
    expect(signedIn).toEqual([[{ id: 'u-bob', username: 'bob' }, 'https://notes.example.com/', false, false]])
    expect(localStorage.getItem('serverUrl')).toBe('https://notes.example.com/')
    expect(localStorage.getItem('velmar:login')).toBe('bob')
    expect(JSON.stringify({ ...localStorage })).not.toContain('pw')
  })

  it('offers the notes kept here after a failed sign-in, with a PIN set', async () => {
    fake.signIn('anna', 'https://notes.example.com')
    fake.session = null
    fake.locks.server = { pin: '123456', fails: 0, until: 0 }
    await show()
    type(field('Адрес сервера'), 'https://notes.example.com')
    type(field('Логин'), 'anna')
    expect(root.textContent).not.toContain('Открыть без сервера')
    fake.fail('login', 'network error: Failed to connect to notes.example.com port 443: Connection refused', 1)
    type(field('Пароль'), 'secret')
    await submit()
    expect(error()).toBe(
      'Не удалось подключиться к серверу. Сервер отказал в соединении: проверьте порт и что сервер запущен.\n(Failed to connect to notes.example.com port 443: Connection refused)',
    )
    expect(root.textContent).toContain('Заметки аккаунта anna на этом компьютере. Понадобится PIN-код. Изменения отправятся')
    const open = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Открыть без сервера')!
    open.click()
    await settle()
    expect(signedIn).toEqual([[{ id: 'u-anna', username: 'anna' }, 'https://notes.example.com', true, true]])
  })

  it('without a PIN only tells how to open the kept notes', async () => {
    fake.signIn('anna', 'https://n')
    fake.session = null
    localStorage.setItem('serverUrl', 'https://n')
    localStorage.setItem('velmar:login', 'anna')
    await show()
    expect(root.textContent).toContain('Заметки аккаунта anna есть на этом компьютере. Чтобы открывать их без сервера, включите PIN-код: «Настройки → Защита».')
  })
})

describe('local storage', () => {
  it('creates it: PINs must match, lock_set comes first, then create_local', async () => {
    const { lockState } = await show()
    tab('Только на этом компьютере').click()
    await settle()
    expect(localStorage.getItem('velmar:login-mode')).toBe('local')
    expect(q('h2').textContent).toBe('Работа без сервера')
    const submitButton = q<HTMLButtonElement>('button[type=submit]')
    expect(submitButton.textContent).toBe('Создать хранилище')
    type(field('Как вас называть'), ' Аня ')
    const [pin, repeat] = root.querySelectorAll<HTMLInputElement>('.pin-input')
    pin.focus()
    type(pin, '12a3456')
    expect(pin.value).toBe('123456')
    expect(document.activeElement).toBe(repeat)
    type(repeat, '123450')
    await nextTick()
    expect(repeat.getAttribute('aria-invalid')).toBe('true')
    expect(error()).toBe('PIN-коды не совпадают.')
    expect(submitButton.disabled).toBe(true)
    type(repeat, '123456')
    await nextTick()
    await submit()
    expect(fake.calls.map((c) => c.name).filter((n) => ['lock_set', 'create_local'].includes(n))).toEqual(['lock_set', 'create_local'])
    expect(fake.callsOf('lock_set')[0].args).toEqual({ pin: '123456', current: null, local: true })
    expect(fake.callsOf('create_local')[0].args).toEqual({ name: 'Аня' })
    expect(lockState.set).toBe(true)
    expect(signedIn).toEqual([[{ id: 'local', username: 'Аня' }, 'local', false, false]])
  })

  it('asks for no PIN when one is set, and opens an existing storage locked', async () => {
    fake.locks.local = { pin: '654321', fails: 0, until: 0 }
    localStorage.setItem('velmar:login-mode', 'local')
    await show()
    expect(root.querySelectorAll('.pin-input')).toHaveLength(0)
    expect(root.textContent).toContain(' Откроется вашим PIN-кодом.')
    type(field('Как вас называть'), 'Аня')
    await submit()
    expect(fake.callsOf('lock_set')).toHaveLength(0)
    expect(fake.locks.local.pin).toBe('654321')
    app!.unmount()
    root.remove()
    signedIn = []
    fake.db.create({ name: 'n', parent_id: null, role: 3 })
    fake.session = null
    await show()
    expect(root.textContent).toContain('Локальное хранилище · 1 заметка')
    expect(root.textContent).toContain('Откроется после PIN-кода.')
    expect(q<HTMLButtonElement>('button[type=submit]').textContent).toBe('Открыть')
    await submit()
    expect(signedIn).toEqual([[{ id: 'local', username: 'Аня' }, 'local', false, true]])
  })

  it('shows the host refusal in words', async () => {
    localStorage.setItem('velmar:login-mode', 'local')
    fake.locks.local = { pin: '654321', fails: 0, until: 0 }
    fake.fail('create_local', 'Error: disk I/O error', 1)
    await show()
    type(field('Как вас называть'), 'Аня')
    await submit()
    expect(error()).toBe('Ошибка чтения или записи диска.\n(disk I/O error)')
  })
})
