// Real-window scenarios: the desktop host's test build driven by WebKitWebDriver, with temporary
// HOME and XDG folders, the file token backend and the notes-server double as its own program.
// The caller runs the whole thing under Xvfb and dbus-run-session (scripts/test-web does).
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll } from 'vitest'
import { remote } from 'webdriverio'

export const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const REPO = resolve(WEB, '..')
export const SCREENSHOTS = resolve(REPO, 'build/screenshots/window')
export const HOST = process.env.VELMAR_TEST_HOST ?? resolve(REPO, 'build/release/desktop/velmar_test_host')
export const FAKE_SERVER = process.env.VELMAR_FAKE_SERVER ?? resolve(REPO, 'build/release/core/tests/velmar_fake_server')
export const DRIVER = process.env.VELMAR_WEBDRIVER ?? '/usr/bin/WebKitWebDriver'
/** Defines `totp(secret)` in a page script: the code an authenticator app shows now. */
export const TOTP_IN_PAGE = readFileSync(resolve(REPO, 'desktop/tests/scenarios/totp.js'), 'utf8')

/** A session request hangs when the program does not allow automation: never wait for ever. */
const SESSION_TIMEOUT_MS = 60_000

/** How long a page script waits for what it asks for unless told: a loaded machine is slow. */
export const PAGE_WAIT_MS = 90_000

/**
 * The time WebDriver gives one inPage script: longer than the page's own waits, so that these
 * end first and say what the page showed.
 */
const SCRIPT_TIMEOUT_MS = PAGE_WAIT_MS + 30_000

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer()
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const port = (server.address() as { port: number }).port
      server.close(() => done(port))
    })
  })
}

function waitForLine(child: ChildProcess, pattern: RegExp, what: string, ms = 30_000): Promise<RegExpMatchArray> {
  return new Promise((done, fail) => {
    let seen = ''
    const timer = setTimeout(() => fail(new Error(`${what} did not start: ${seen}`)), ms)
    const read = (chunk: Buffer) => {
      seen += chunk.toString()
      const match = seen.match(pattern)
      if (match) {
        clearTimeout(timer)
        done(match)
      }
    }
    child.stdout?.on('data', read)
    child.stderr?.on('data', read)
    child.once('exit', (code) => fail(new Error(`${what} ended (${code}): ${seen}`)))
  })
}

async function stop(child: ChildProcess | null): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  const ended = new Promise((done) => child.once('exit', done))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), 5_000)
  await ended
  clearTimeout(timer)
}

/** The notes-server double, started before the app so that it outlives the app's fresh starts. */
export interface NotesServer {
  url: string
  storage: string
  stop(): Promise<void>
}

export async function startNotesServer(users = ['demo:demo'], admins: string[] = []): Promise<NotesServer> {
  const args = [...users.flatMap((u) => ['--user', u]), ...admins.flatMap((u) => ['--admin', u])]
  const child = spawn(FAKE_SERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  const match = await waitForLine(child, /server\s+(\S+)\s+storage\s+(\S+)/, 'velmar_fake_server')
  return { url: match[1], storage: match[2], stop: () => stop(child) }
}

/** Temporary HOME and XDG folders: one computer's worth of application data. */
export interface Home {
  dir: string
  env: Record<string, string>
  remove(): Promise<void>
}

export async function makeHome(): Promise<Home> {
  const dir = await mkdtemp(join(tmpdir(), 'velmar-home-'))
  const env: Record<string, string> = {
    HOME: dir,
    XDG_DATA_HOME: join(dir, '.local/share'),
    XDG_CONFIG_HOME: join(dir, '.config'),
    XDG_CACHE_HOME: join(dir, '.cache'),
    XDG_STATE_HOME: join(dir, '.local/state'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
    // The host's own switch to the token file: no keyring, so no prompt under Xvfb.
    VELMAR_TOKEN_FILE: '1',
    // Software rendering: the window's own capture then holds the page, and Xvfb has no GPU.
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  }
  for (const folder of Object.values(env).filter((v) => v.startsWith(dir))) await mkdir(folder, { recursive: true, mode: 0o700 })
  // WebKit's network process may still be writing the home's storage for a moment after the
  // program has ended: a folder that fills again while it is removed is removed again.
  return { dir, env, remove: () => rm(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 }) }
}

export type Window = WebdriverIO.Browser

/** One start of the application under WebKitWebDriver; `assets` picks the page it loads. */
export interface App {
  window: Window
  close(): Promise<void>
}

/** One window of the scenario build for a whole suite, on a fresh home: started before the
 * suite's first test (and into the local storage as `localUser` when given), closed after its last. */
export function suiteWindow(options: { localUser?: string } = {}): { home: Home; app: App } {
  const suite = {} as { home: Home; app: App }
  beforeAll(async () => {
    suite.home = await makeHome()
    suite.app = await startApp(suite.home, { assets: join(WEB, 'dist-e2e') })
    const { window } = suite.app
    await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { timeout: 60_000 })
    if (options.localUser) await inPage(window, `await enterLocal(${JSON.stringify(options.localUser)})`)
  }, 180_000)
  afterAll(async () => {
    await suite.app?.close()
    await suite.home?.remove()
  })
  return suite
}

/** True when the program answers WebKitWebDriver (it names the automation signal it handles). */
export function hostAllowsAutomation(binary = HOST): boolean {
  return existsSync(binary) && readFileSync(binary).includes('automation-started')
}

export async function startApp(home: Home, options: { assets?: string; binary?: string; args?: string[] } = {}): Promise<App> {
  const port = await freePort()
  // The program inherits the driver's environment; the test build reads its page folder there.
  const driver = spawn(DRIVER, [`--port=${port}`], {
    env: { ...process.env, ...home.env, ...(options.assets ? { VELMAR_WEB_DIST: options.assets } : {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const log: string[] = []
  driver.stdout?.on('data', (c: Buffer) => log.push(c.toString()))
  driver.stderr?.on('data', (c: Buffer) => log.push(c.toString()))
  try {
    await waitUntilListening(port)
    const args = options.args ?? []
    const window = await withTimeout(
      remote({
        hostname: '127.0.0.1',
        port,
        path: '/',
        logLevel: 'error',
        connectionRetryCount: 0,
        connectionRetryTimeout: SESSION_TIMEOUT_MS,
        capabilities: {
          // Classic WebDriver: WebKitWebDriver's BiDi side is not what these scenarios use.
          'wdio:enforceWebDriverClassic': true,
          'webkitgtk:browserOptions': { binary: options.binary ?? HOST, args },
        } as WebdriverIO.Capabilities,
      }),
      SESSION_TIMEOUT_MS,
      () => `no WebDriver session within ${SESSION_TIMEOUT_MS / 1000} s (is automation allowed?): ${log.join('')}`,
    )
    await window.setTimeout({ script: SCRIPT_TIMEOUT_MS })
    return {
      window,
      async close() {
        await window.deleteSession().catch(() => {})
        await stop(driver)
      },
    }
  } catch (e) {
    await stop(driver)
    throw e
  }
}

async function waitUntilListening(port: number): Promise<void> {
  const until = Date.now() + 60_000
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`)
      if (res.ok) return
    } catch {
      // not listening yet
    }
    if (Date.now() > until) throw new Error('WebKitWebDriver did not start listening')
    await new Promise((r) => setTimeout(r, 100))
  }
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: () => string): Promise<T> {
  let timer: NodeJS.Timeout
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise<T>((_, fail) => {
      timer = setTimeout(() => fail(new Error(text())), ms)
    }),
  ])
}

/**
 * Defined for every script sent to the page (inPage, runScripted), in a scope around the script's
 * own. `until(check, what, ms)` calls `check` (it may be async) every 50 ms until it answers
 * something truthy, and answers that; after `ms` it throws an error that names `what` never came
 * and what the page showed. `untilSignInOrLock()` waits for the page's own start to be over.
 */
export const PAGE_WAITS = `
  const until = async (check, what, ms = ${PAGE_WAIT_MS}) => {
    for (const end = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 50))) {
      const value = await check();
      if (value) return value;
      if (Date.now() >= end) break;
    }
    const shown = (document.body?.innerText ?? '').slice(0, 1500).replace(/\\s+/g, ' ');
    throw new Error('waited ' + ms / 1000 + ' s in vain for ' + what + '; the page showed: ' + shown);
  };
  const untilSignInOrLock = () => until(() => /Вход|Введите PIN/.test(document.body.innerText), 'the sign-in or the lock screen');
  // A sync asked for while another runs is skipped, and the running one may have read the
  // server before the change: sync again until the check holds.
  const syncUntil = (check, what, ms) => until(async () => {
    if (await check()) return true;
    await window.__velmar.stores.app.runSync().catch(() => {});
    return false;
  }, what, ms);
  // Opens the local storage as the lock screen would, once the page's own start, which reads the
  // storage too, is over: a new one under the given name, else the one there. Answers the session.
  const enterLocal = async (name) => {
    await untilSignInOrLock();
    const v = window.__velmar;
    await v.setLockScope(true);
    await (name ? v.api.lockSet('123456', null) : v.api.lockCheck('123456'));
    const session = await (name ? v.api.createLocal(name) : v.api.openLocal());
    v.stores.app.startSession(session.user, session.server_url, session.offline);
    await v.stores.app.loadNodes();
    // The page may lock the storage it was given; it is opened here as if with the PIN.
    await until(() => v.stores.lockState.locked, 'the lock', 3000).catch(() => {});
    v.stores.lockState.locked = false;
    return session;
  };
`

/** Runs an async function in the page and answers its JSON result (errors as { error }). */
export async function inPage<T>(window: Window, body: string, ...args: unknown[]): Promise<T> {
  const script = `const done = arguments[arguments.length - 1];
    ${PAGE_WAITS}
    (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
      .then((value) => done({ value }), (e) => done({ error: String(e) }));`
  const out = (await window.executeAsync(script, ...args)) as { value?: T; error?: string }
  if (out.error !== undefined) throw new Error(`in the page: ${out.error}`)
  return out.value as T
}

/**
 * Types text one key at a time. WebdriverIO's keys() holds every key down before releasing any
 * (a chord, for modifiers): a repeated character is then one press, so "000000" types one 0.
 */
export async function typeKeys(window: Window, text: string): Promise<void> {
  const action = window.action('key')
  for (const key of text) action.down(key).up(key)
  await action.perform()
}

/**
 * The window as X shows it, grabbed by the host a few frames after the last change. WebKitWebDriver's
 * own screenshot can outwait its request's time-out on a loaded machine while the page draws its
 * frames in milliseconds.
 */
export async function screenshot(window: Window, name: string): Promise<string> {
  await mkdir(SCREENSHOTS, { recursive: true })
  const file = join(SCREENSHOTS, `${name}.png`)
  await inPage(
    window,
    `for (let k = 0; k < 5; k++) await new Promise((r) => requestAnimationFrame(r))
    await until(async () => (await window.__VELMAR__.invoke('test_screenshot', { path: args[0] })).colours > 4, 'the window drawn')`,
    file,
  )
  return file
}

/** A loaded machine is slow to sign in, sync and draw. */
export const LONG = { timeout: 90_000, interval: 100 }

const field = (window: Window, label: string) => window.$(`//label[span[normalize-space()="${label}"]]//input`)

/**
 * A session bus of its own for a further computer: the host is a unique application, so a
 * second start on the same bus would only hand over to the first window and end.
 */
export async function ownBus(home: Home): Promise<ChildProcess> {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const address = await new Promise<string>((done, fail) => {
    let seen = ''
    daemon.stdout!.on('data', (c: Buffer) => {
      seen += c.toString()
      if (seen.includes('\n')) done(seen.trim())
    })
    daemon.once('exit', (code) => fail(new Error(`dbus-daemon ended (${code})`)))
  })
  home.env.DBUS_SESSION_BUS_ADDRESS = address
  return daemon
}

/** Signs in through the form, with the authenticator's code when the account has a secret. */
export async function signIn(window: Window, url: string, user: string, password: string, secret?: string): Promise<void> {
  await window.waitUntil(async () => (await window.getTitle()) === 'Velmar', { ...LONG, timeoutMsg: 'no window title' })
  await (await field(window, 'Пароль')).waitForDisplayed(LONG)
  await (await field(window, 'Адрес сервера')).setValue(url)
  await (await field(window, 'Логин')).setValue(user)
  await (await field(window, 'Пароль')).setValue(password)
  await (await window.$('button=Войти')).click()
  if (secret) {
    await (await field(window, 'Код')).waitForDisplayed(LONG)
    const code = await inPage<string>(window, `${TOTP_IN_PAGE}\nreturn await totp(args[0])`, secret)
    await (await field(window, 'Код')).setValue(code)
    await (await window.$('button=Подтвердить')).click()
  }
  await (await window.$('[aria-label="Ширина боковой панели"]')).waitForDisplayed(LONG)
}

/** Syncs until the account has nothing unsent. */
export async function syncUntilSent(window: Window): Promise<void> {
  await inPage(
    window,
    `const v = window.__velmar
    const sent = async () => !(await v.api.listNodes()).some((n) => n.dirty || v.isLocalId(n.id))
    await syncUntil(sent, 'every change sent')
    await v.stores.app.loadNodes()`,
  )
}
