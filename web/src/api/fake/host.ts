// The fake desktop host: the bridge's interface over in-memory state, answering with the shapes
// and texts of the real host. Tests and the scenario build drive it; later features add their
// commands with `handle` instead of copying it.
import type { Body, HostBridge, InvokeOptions, ShellEvent, Unlisten } from '../bridge'
import { EVENTS, LOCAL, ROLE } from '../constants'
import type { BackupInfo, LocalNode, LockStatus, LockVerdict, MovedToLocal, PreparedNote, Restored, SyncReport, UserInfo } from '../types'
import { FakeAccountSide } from './accountSide'
import { jsonCopy } from './copy'
import { percentDecode, readableHeader } from './decode'
import { NodeDb } from './nodes'
import { refusal, ROUTER_KEYS } from './schema'
import { FakeShell } from './shell'
import { tallyEntries } from '../../lib/time'

export interface CallRecord {
  name: string
  /** The JSON arguments, or the raw body. */
  args: Record<string, unknown> | Uint8Array
  headers: Record<string, string>
}

export interface HandlerContext {
  fake: FakeHost
  /** The raw body of a byte command, else null. */
  body: Uint8Array | null
  /** A header as the command reads it: null when absent or not plain ASCII. */
  header(name: string): string | null
}

// The router has checked each command's keys and kinds before a handler reads them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- read as the command's schema declares
export type Handler = (args: Record<string, any>, ctx: HandlerContext) => unknown

export interface FakeAccount {
  id: string
  username: string
  password: string
  /** A second-factor code the account asks for after its password. */
  totp?: string
  /** Codes that stand in for the second factor once each. */
  backupCodes?: string[]
  firstname?: string
  lastname?: string
  email?: string
  avatar?: string
  /** 2 for an administrator. */
  role?: number
  totpForced?: boolean
  created?: number
}

interface Session {
  user: UserInfo
  serverUrl: string
  offline: boolean
  local: boolean
  db: NodeDb
}

interface Lock {
  pin: string
  fails: number
  until: number
}

/** A sync that changed nothing; tests spread their own fields over a copy. */
export const EMPTY_REPORT: Readonly<SyncReport> = {
  pushed_created: 0,
  pushed_updated: 0,
  pushed_deleted: 0,
  pulled_new: 0,
  pulled_updated: 0,
  pulled_deleted: 0,
  conflicts: [],
  warnings: [],
  errors: [],
  replaced: [],
}

/** A sync report with the given fields over an empty one. */
export const syncReport = (more: Partial<SyncReport> = {}): SyncReport => ({ ...structuredClone(EMPTY_REPORT), ...more })

const canonical = (server: string) => server.trim().replace(/\/+$/, '').toLowerCase()
const scopeOf = (server: string, username: string) => `${canonical(server)}|${username}`
const BACKUPS_FOLDER = '/home/user/.local/share/app.velmar.desktop/backups'

/** An answer a handler made afresh for the call, sharing none of the fake's state: it leaves as it is. */
class Fresh {
  constructor(readonly value: unknown) {}
}

/** A listed row as its own object: the flat fields copied, the metadata (the one nested field) as JSON. */
function listedCopy(node: LocalNode): LocalNode {
  const row = node.role === ROLE.resource ? { ...node } : { ...node, content: null, content_compiled: null }
  if (row.metadata !== null && typeof row.metadata === 'object') row.metadata = jsonCopy(row.metadata)
  return row
}

/** JSON answers leave as copies, so that callers never share the fake's state. */
function answerCopy(value: unknown): unknown {
  if (value instanceof Fresh) return value.value
  if (value instanceof Uint8Array) return value.slice()
  return jsonCopy(value)
}

export class FakeHost implements HostBridge {
  readonly calls: CallRecord[] = []
  /** Files written by extract_file, by their full path. */
  readonly extracted = new Map<string, Uint8Array>()
  private readonly extractedFolders = new Set<string>()
  /** Milliseconds every call waits before it is answered. */
  latency = 0
  /** Milliseconds the calls of one command wait besides `latency`. */
  readonly delays = new Map<string, number>()
  readonly shell = new FakeShell((event, payload) => this.emit(event, payload))
  /** The notes server's accounts, sessions and sharing. */
  readonly server: FakeAccountSide = new FakeAccountSide(this)

  // Scripted server side
  accounts: FakeAccount[] = [{ id: 'u-anna', username: 'anna', password: 'secret' }]
  /** The next sync's report, or a text it fails with. */
  nextSync: SyncReport | string | null = null
  /** `syncReport` for scenarios that script the fake from inside the page. */
  readonly report = syncReport
  /** Nodes the running sync pulled in for invitations joined before it. */
  private joinedArrived = 0
  computerName = 'velmar-test'

  // Host state
  session: Session | null = null
  readonly dbs = new Map<string, NodeDb>()
  /** An account's node id to the local storage's copy of it, from the moves into the local storage. */
  readonly movedToLocal = new Map<string, string>()
  lastScope: { server: string; username: string } | 'local' | null = null
  readonly locks: { server: Lock | null; local: Lock | null } = { server: null, local: null }
  syncPaused = false
  syncInterval = 0
  syncing = false
  appTheme = ''
  encrypted = false
  encryptionWanted = false
  /** The automatic backups, newest first; `plain` as the host reads each file. */
  backups: BackupInfo[] = []
  readonly textFiles = new Map<string, string>()

  private readonly handlers = new Map<string, Handler>()
  private readonly failures = new Map<string, { text: string; times: number }>()
  private readonly listeners = new Map<string, Map<number, (e: ShellEvent) => void>>()
  private nextListener = 1
  private preAuth = new Map<string, { account: FakeAccount; server: string }>()

  constructor() {
    for (const [name, handler] of Object.entries(this.builtIn())) this.handlers.set(name, handler)
    for (const [name, handler] of Object.entries(this.server.handlers())) this.handlers.set(name, handler)
    const sync = this.handlers.get('sync_now')!
    this.handlers.set('sync_now', (args, ctx) => {
      this.joinedArrived = this.server.deliverJoined()
      return sync(args, ctx)
    })
  }

  // ---- what tests and scenarios use

  /** Adds or replaces the handler of a command. */
  handle(name: string, handler: Handler): void {
    this.handlers.set(name, handler)
  }

  /** The next `times` calls of the command fail with the text. */
  fail(name: string, text: string, times = Infinity): void {
    this.failures.set(name, { text, times })
  }

  callsOf(name: string): CallRecord[] {
    return this.calls.filter((c) => c.name === name)
  }

  /** Sends an event to every listener, at once. */
  emit(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event)?.values() ?? [])]) cb({ event, payload: answerCopy(payload) })
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  /** Opens a server session without going through the sign-in. */
  signIn(username = 'anna', server = 'https://notes.example.org'): NodeDb {
    const account = this.accounts.find((a) => a.username === username) ?? { id: `u-${username}`, username, password: '' }
    return this.openServer(account, server, false).db
  }

  /** The database of the current session. */
  get db(): NodeDb {
    return this.current().db
  }

  // ---- the bridge

  async invoke(name: string, argsOrBytes: Body = {}, options: InvokeOptions = {}): Promise<unknown> {
    const headers = { ...(options.headers ?? {}) }
    const isBytes = argsOrBytes instanceof Uint8Array
    if (typeof Blob !== 'undefined' && (argsOrBytes as unknown) instanceof Blob) throw 'the fake host takes bytes as a Uint8Array only, never a Blob'
    this.calls.push({
      name,
      args: isBytes ? (argsOrBytes as Uint8Array).slice() : (answerCopy(argsOrBytes) as Record<string, unknown>),
      headers,
    })
    const wait = this.latency + (this.delays.get(name) ?? 0)
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait))
    const injected = this.failures.get(name)
    if (injected && injected.times > 0) {
      injected.times--
      throw injected.text
    }
    if (name.startsWith('plugin:')) return answerCopy(await this.plugin(name, argsOrBytes as Record<string, unknown>))
    if (!ROUTER_KEYS.has(name)) throw `Command ${name} not found`
    const refused = refusal(name, argsOrBytes, isBytes)
    if (refused) throw refused
    const handler = this.handlers.get(name)
    if (!handler) throw `command ${name} is not built yet`
    const ctx: HandlerContext = {
      fake: this,
      body: isBytes ? (argsOrBytes as Uint8Array) : null,
      header: (h) => readableHeader(Object.entries(headers).find(([k]) => k.toLowerCase() === h)?.[1]),
    }
    return answerCopy(await handler(isBytes ? {} : (argsOrBytes as Record<string, unknown>), ctx))
  }

  async listen(event: string, cb: (e: ShellEvent) => void): Promise<Unlisten> {
    const id = (await this.invoke('plugin:event|listen', { event })) as number
    let map = this.listeners.get(event)
    if (!map) this.listeners.set(event, (map = new Map()))
    map.set(id, cb)
    return () => {
      map!.delete(id)
      void this.invoke('plugin:event|unlisten', { event, eventId: id })
    }
  }

  private plugin(name: string, args: Record<string, unknown>): unknown {
    if (name === 'plugin:event|listen') return this.nextListener++
    if (name === 'plugin:event|unlisten') return null
    const command = name.slice(name.indexOf('|') + 1)
    try {
      return this.shell.handle(command, args ?? {})
    } catch (e) {
      throw String(e).startsWith('Command plugin:') ? `Command ${name} not found` : e
    }
  }

  // ---- state helpers

  current(): Session {
    if (!this.session) throw 'not signed in'
    return this.session
  }

  private dbFor(scope: string, user: UserInfo): NodeDb {
    let db = this.dbs.get(scope)
    if (!db) this.dbs.set(scope, (db = new NodeDb(user.id, user.username)))
    return db
  }

  private openServer(account: FakeAccount, server: string, offline: boolean): Session {
    const user = { id: account.id, username: account.username }
    const db = this.dbFor(scopeOf(server, account.username), user)
    this.session = { user, serverUrl: server, offline, local: false, db }
    this.lastScope = { server, username: account.username }
    return this.session
  }

  private restored(s: Session): Restored {
    return { user: s.user, server_url: s.local ? LOCAL : s.serverUrl, offline: s.offline }
  }

  private lockOf(local: unknown): 'local' | 'server' {
    return local === true ? 'local' : 'server'
  }

  /** Throttled PIN check: four wrong entries, then lock-outs from 30 s doubling up to 15 min. */
  private check(which: 'local' | 'server', pin: string): LockVerdict {
    const lock = this.locks[which]
    if (!lock) return { result: 'ok', left: 0, secs: 0 }
    const now = Date.now()
    if (now < lock.until) return { result: 'wait', left: 0, secs: Math.ceil((lock.until - now) / 1000) }
    if (pin === lock.pin) {
      lock.fails = 0
      lock.until = 0
      return { result: 'ok', left: 0, secs: 0 }
    }
    lock.fails++
    if (lock.fails >= 5) {
      const secs = Math.min(30 * 2 ** Math.min(lock.fails - 5, 5), 900)
      lock.until = now + secs * 1000
      return { result: 'wait', left: 0, secs }
    }
    lock.until = 0
    return { result: 'wrong', left: 5 - lock.fails, secs: 0 }
  }

  private localDb(): NodeDb | null {
    const db = this.dbs.get(LOCAL)
    return db && db.userId === LOCAL ? db : null
  }

  private localUser(): UserInfo | null {
    const db = this.localDb()
    return db?.username ? { id: LOCAL, username: db.username } : null
  }

  private sync(): SyncReport {
    const s = this.current()
    if (s.local) return structuredClone(EMPTY_REPORT)
    if (this.syncPaused) throw 'sync is paused'
    if (this.syncing) throw 'a sync is already running'
    const scripted = this.nextSync
    this.nextSync = null
    if (typeof scripted === 'string') throw scripted
    const all = [...s.db.nodes.values()]
    const report: SyncReport =
      scripted ??
      syncReport({
        pushed_created: all.filter((n) => n.base_ts === null && !n.deleted).length,
        pushed_updated: all.filter((n) => n.base_ts !== null && n.dirty && !n.deleted).length,
        pushed_deleted: all.filter((n) => n.deleted).length,
        pulled_new: this.joinedArrived,
      })
    this.joinedArrived = 0
    s.db.markSynced()
    this.emit(EVENTS.syncFinished, report)
    return report
  }

  // ---- the commands it answers

  private builtIn(): Record<string, Handler> {
    const db = () => this.current().db
    // Pictures, sound and video have no text to index, as on the host.
    const indexed = () => {
      const textless = /^(image|audio|video)\//
      const total = db()
        .list()
        .filter((n) => n.role === ROLE.resource && !n.deleted && !textless.test(String((n.metadata as { filetype?: unknown } | null)?.filetype ?? ''))).length
      return { total, done: total, empty: 0, waiting: 0, pdf: null }
    }
    // The host's rule and texts for the two storage addresses.
    const address = (value: unknown, error: string) => {
      const a = typeof value === 'string' ? value.trim() : ''
      if (!a) return null
      if (!/^https?:\/\//i.test(a)) throw `${error}: it must start with http:// or https://`
      return a.replace(/\/+$/, '')
    }
    return {
      // Sessions
      login: ({ serverUrl, username, password }) => {
        const account = this.accounts.find((a) => a.username === username)
        if (!account || account.password !== password) throw 'server returned 401: invalid username or password'
        if (account.totp) {
          const token = `pre-${crypto.randomUUID()}`
          this.preAuth.set(token, { account, server: serverUrl })
          return { status: 'two_factor', pre_auth_token: token, user_id: account.id }
        }
        return { status: 'ok', user: this.openServer(account, serverUrl, false).user }
      },
      verify_2fa: ({ preAuthToken, code }) => {
        const parked = this.preAuth.get(preAuthToken)
        if (!parked) throw 'server returned 401: invalid or expired token'
        const backup = parked.account.backupCodes?.indexOf(code) ?? -1
        if (backup >= 0) parked.account.backupCodes!.splice(backup, 1)
        else if (parked.account.totp !== code) throw 'server returned 401: invalid code'
        this.preAuth.delete(preAuthToken)
        return this.openServer(parked.account, parked.server, false).user
      },
      restore_session: () => {
        const last = this.lastScope
        if (!last) return null
        if (last === 'local') {
          const user = this.localUser()
          if (!user) return null
          this.session = { user, serverUrl: LOCAL, offline: false, local: true, db: this.localDb()! }
          return this.restored(this.session)
        }
        const account = this.accounts.find((a) => a.username === last.username)
        return account ? this.restored(this.openServer(account, last.server, false)) : null
      },
      offline_user: ({ serverUrl, username }) => (this.dbs.has(scopeOf(serverUrl, username)) ? username : null),
      open_offline: ({ serverUrl, username }) => {
        if (!this.locks.server) throw 'a PIN is required to open the notes without the server'
        const db = this.dbs.get(scopeOf(serverUrl, username))
        if (!db) throw 'there are no notes of this server on this computer'
        const user = { id: db.userId, username }
        this.session = { user, serverUrl, offline: true, local: false, db }
        this.lastScope = { server: serverUrl, username }
        return this.restored(this.session)
      },
      logout: () => {
        this.session = null
        this.lastScope = null
        return null
      },
      sync_now: () => this.sync(),
      set_sync_paused: ({ paused }) => {
        this.syncPaused = paused
        return null
      },
      set_sync_interval: ({ seconds }) => {
        this.syncInterval = seconds
        return null
      },

      // Local storage
      local_info: () => {
        const user = this.localUser()
        if (!user) return null
        const nodes = this.localDb()!.list()
        return {
          name: user.username,
          notes: nodes.filter((n) => n.role === ROLE.document).length,
          files: nodes.filter((n) => n.role === ROLE.resource).length,
        }
      },
      create_local: ({ name }) => {
        if (!this.locks.local) throw 'a PIN is required for the local storage'
        if (this.localUser()) throw 'the local storage already exists'
        const trimmed = String(name).trim()
        if (!trimmed) throw 'укажите имя'
        const local = new NodeDb(LOCAL, trimmed)
        this.dbs.set(LOCAL, local)
        const workspace = local.create({ name: 'Мои заметки', parent_id: null, role: ROLE.workspace })
        local.create({ name: 'Заметки', parent_id: workspace.id, role: ROLE.category })
        this.session = { user: { id: LOCAL, username: trimmed }, serverUrl: LOCAL, offline: false, local: true, db: local }
        this.lastScope = 'local'
        return this.restored(this.session)
      },
      open_local: () => {
        if (!this.locks.local) throw 'a PIN is required for the local storage'
        const user = this.localUser()
        if (!user) throw 'there is no local storage on this computer'
        this.session = { user, serverUrl: LOCAL, offline: false, local: true, db: this.localDb()! }
        this.lastScope = 'local'
        return this.restored(this.session)
      },
      move_to_local: ({ name }): MovedToLocal => {
        const account = this.session
        if (!account) throw 'not signed in'
        if (account.local) throw "the open notes are the local storage's already"
        if (!this.locks.local) throw 'a PIN is required for the local storage'
        let local = this.localDb()
        if (!local || !this.localUser()) {
          local = new NodeDb(LOCAL, String(name).trim() || account.user.username)
          this.dbs.set(LOCAL, local)
        }
        // As the host's import of a backup: what an earlier move brought is known by its origin.
        const moved = this.movedToLocal
        const report: MovedToLocal = {
          format: 'backup',
          notes: 0,
          folders: 0,
          files: 0,
          skipped_existing: 0,
          warnings: [],
          held: [],
          links_converted: 0,
          links_unresolved: 0,
          files_not_here: 0,
        }
        const parents = new Map<string, string | null>()
        for (const node of account.db.list()) {
          const here = moved.get(node.id)
          if (here && local.get(here)) {
            parents.set(node.id, here)
            report.skipped_existing++
            continue
          }
          const parent = node.parent_id === null ? null : (parents.get(node.parent_id) ?? null)
          const copy = local.create({ name: node.name, role: node.role, parent_id: parent, content: node.content, tags: node.tags, metadata: node.metadata })
          const bytes = account.db.blobs.get(node.id)
          if (node.role === ROLE.resource && !bytes) report.files_not_here++
          if (bytes) local.blobs.set(copy.id, bytes)
          moved.set(node.id, copy.id)
          parents.set(node.id, copy.id)
          if (node.role === ROLE.document) report.notes++
          else if (node.role === ROLE.resource) report.files++
          else report.folders++
        }
        return report
      },
      wipe_local: () => {
        this.dbs.delete(LOCAL)
        this.locks.local = null
        if (this.session?.local) this.session = null
        if (this.lastScope === 'local') this.lastScope = null
        return null
      },

      // Lock
      lock_status: ({ local }): LockStatus => {
        const lock = this.locks[this.lockOf(local)]
        const wait = lock ? Math.max(0, Math.ceil((lock.until - Date.now()) / 1000)) : 0
        return { set: !!lock, len: lock?.pin.length ?? 0, wait_secs: wait, biometric: false, damaged: false }
      },
      lock_check: ({ pin, local }) => this.check(this.lockOf(local), pin),
      lock_set: ({ pin, current, local }) => {
        if (!/^[0-9]{6}$/.test(pin)) throw 'PIN: ровно 6 цифр'
        const which = this.lockOf(local)
        if (this.locks[which]) {
          const verdict = this.check(which, current ?? '')
          if (verdict.result !== 'ok') return verdict
        }
        this.locks[which] = { pin, fails: 0, until: 0 }
        return { result: 'ok', left: 0, secs: 0 }
      },
      lock_clear: ({ pin, local }) => {
        const which = this.lockOf(local)
        const verdict = this.check(which, pin)
        if (verdict.result === 'ok') this.locks[which] = null
        return verdict
      },
      lock_reset: ({ password, pin }) => {
        const s = this.current()
        const account = this.accounts.find((a) => a.id === s.user.id)
        if (s.local || !account) throw 'not signed in'
        if (account.password !== password) throw 'server returned 401: invalid username or password'
        if (!/^[0-9]{6}$/.test(pin)) throw 'PIN: ровно 6 цифр'
        this.locks.server = { pin, fails: 0, until: 0 }
        return null
      },
      lock_biometric: () => false,

      // Host settings and the data folder
      computer_name: () => this.computerName,
      set_app_theme: ({ theme }) => {
        this.appTheme = theme
        return null
      },
      set_dock_icons: () => null,
      data_status: () => ({
        encrypted: this.encrypted,
        wanted: this.encryptionWanted,
        backups: this.backups.map((b) => ({ ...b })),
        folder: BACKUPS_FOLDER,
      }),
      set_encryption: ({ enabled }) => {
        this.encryptionWanted = enabled
        // As the host: switching encryption on rewrites the plain copies under the key.
        if (enabled) for (const b of this.backups) b.plain = false
        return null
      },
      backup_auto: ({ everyHours, keep }) => {
        const now = Math.floor(Date.now() / 1000)
        const newest = this.backups[0]
        if (newest && now - newest.ts < Math.max(everyHours, 1) * 3600) return null
        const name = `notes-${now}.db`
        const made: BackupInfo = { path: `${BACKUPS_FOLDER}/${name}`, name, ts: now, size: 40_960, plain: !this.encrypted }
        this.backups.unshift(made)
        this.backups.length = Math.min(this.backups.length, Math.max(keep, 1))
        return { ...made }
      },
      backup_db: ({ path }) => {
        this.textFiles.set(path, 'SQLite format 3')
        return 40_960
      },
      restore_backup: ({ path }) => {
        if (!this.textFiles.has(path)) throw `No such file or directory (os error 2): ${path}`
        return { notes: db().list().length }
      },

      // The account
      print_page: () => null,
      restart_app: () => new Promise(() => {}),

      // Nodes
      // As the host: the tree's list carries no note texts, a file keeps its own.
      // Copied row by row: a copy of the whole list through JSON would time the fake, not the page.
      list_nodes: () => new Fresh(db().list().map(listedCopy)),
      get_node: ({ id }) => db().get(id),
      create_node: (args) => db().create(args.new),
      update_node: ({ id, patch }) => db().update(id, patch),
      move_node: ({ id, parentId }) => db().move(id, parentId ?? null),
      set_order: ({ id, order }) => db().setOrder(id, order ?? null),
      reorder_nodes: ({ ids }) => db().reorder(ids),
      delete_node: ({ id }) => db().delete(id),
      pending_changes: () => db().pending(),
      held_notes: () => [...db().held],
      release_held: ({ ids, compiled }) => {
        // As the host: the HTML goes in without a stamp or an edit, unless the note changed since.
        for (const { id, html, stamp } of (compiled ?? []) as PreparedNote[]) {
          const node = db().nodes.get(id)
          if (!db().held.has(id) || !node || node.deleted || node.updated_timestamp !== stamp) continue
          node.content_compiled = html
          db().held.delete(id)
        }
        for (const id of ids) db().held.delete(id)
        return null
      },
      stats: () => db().stats(),
      activity: ({ since, limit }) => new Fresh(db().recentActivity(since ?? 0, Math.min(limit ?? 500, 5000))),
      activity_tally: ({ bounds }) => tallyEntries(db().activity, bounds as number[]),
      // Pairs made afresh for each call, of ids only: nothing of the fake's own state to copy.
      link_graph: () => new Fresh(db().linkGraph()),
      // Transfer: an export reports what it would write; an import brings one note named after the path.
      export_backup: ({ path }) => {
        const live = db()
          .list()
          .filter((n) => !n.deleted)
        return { path, notes: live.filter((n) => n.role !== ROLE.resource).length, files: live.filter((n) => n.role === ROLE.resource).length, skipped: [] }
      },
      export_note_markdown: ({ id, path, includeFiles }) => {
        const files = includeFiles
          ? db()
              .list()
              .filter((n) => !n.deleted && n.role === ROLE.resource && n.parent_id === id).length
          : 0
        return { path, notes: 1, files, skipped: [] }
      },
      import_archive: ({ path, options }) => {
        const parent = ((options as { parent?: string | null }).parent ?? null) as string | null
        const name = String(path)
          .split('/')
          .pop()!
          .replace(/\.[^.]*$/, '')
        db().create({ name, role: ROLE.document, parent_id: parent, content: '', content_compiled: '' })
        return { format: 'markdown', notes: 1, folders: 0, files: 0, skipped_existing: 0, warnings: [], held: [], links_converted: 0, links_unresolved: 0 }
      },
      backlinks: ({ id }) =>
        db()
          .linksTo(id)
          .map((from) => {
            const content = db().get(from)?.content ?? ''
            const at = content.indexOf(`#${id}`)
            const context = `${content.slice(Math.max(0, at - 30), at)}\u0001#${id}\u0002${content.slice(at + id.length + 1, at + id.length + 31)}`
            return { id: from, count: content.split(`#${id}`).length - 1, context }
          }),
      search_nodes: ({ query, limit }) => db().search(query, limit ?? 100),
      rename_tag: ({ from, to }) => db().retag(from, to),
      delete_tag: ({ name }) => db().retag(name, null),

      // Files
      add_file: (_, ctx) => {
        if (!ctx.body) throw 'expected the file as raw bytes'
        const name = percentDecode(ctx.header('x-name') ?? '')
        const mime = percentDecode(ctx.header('x-mime') ?? '')
        const parent = percentDecode(ctx.header('x-parent') ?? '')
        return db().addFile(ctx.body, name, mime, parent || null, this.session?.local === true)
      },
      file_data: ({ id }) => db().fileData(id),
      file_usage: () => db().fileUsage(),
      move_files: ({ ids, parentId }) => db().moveFiles(ids, parentId ?? null),
      open_file: ({ id }) => {
        db().fileData(id)
        return null
      },
      place_file: ({ id }) => {
        db().fileData(id)
        return `/run/user/1000/velmar-files/${id}/file`
      },
      file_native_thumb: () => new Uint8Array(0),
      thumb_get: ({ id, version }) => db().thumbs.get(`${id}\n${version}`) ?? new Uint8Array(0),
      thumb_put: (_, ctx) => {
        if (!ctx.body) throw 'expected the thumbnail as raw bytes'
        const kind = ctx.header('x-kind') ?? ''
        const type = ['image', 'text', 'table', 'none'].indexOf(kind) + 1
        if (!type) throw 'unknown thumbnail kind'
        const mime = new TextEncoder().encode(kind === 'image' ? (ctx.header('x-mime') ?? '') : '')
        const id = percentDecode(ctx.header('x-id') ?? '')
        const version = percentDecode(ctx.header('x-version') ?? '')
        const cached = new Uint8Array([type, mime.length, ...mime, ...ctx.body])
        db().thumbs.set(`${id}\n${version}`, cached)
        return null
      },
      thumb_cache_info: () => {
        const thumbs = [...db().thumbs.values()]
        return { count: thumbs.length, bytes: thumbs.reduce((s, t) => s + t.length, 0), limit_mb: 500 }
      },
      thumb_cache_clear: () => {
        db().thumbs.clear()
        return null
      },
      thumb_cache_limit: () => null,
      storage_base: () => db().storageBase,
      set_storage_base: ({ address: a }) => (db().storageBase = address(a, 'invalid storage address')),
      web_base: () => db().webBase,
      set_web_base: ({ address: a }) => (db().webBase = address(a, 'invalid address')),
      // The fake indexes every file at once; a scenario scripts index_step for PDF texts.
      index_state: () => indexed(),
      index_step: () => indexed(),
      index_put: () => null,
      index_reset: () => null,
      extract_folder: ({ dir, name }) => {
        let folder = `${dir}/${name}`
        for (let n = 2; this.extractedFolders.has(folder); n++) folder = `${dir}/${name} (${n})`
        this.extractedFolders.add(folder)
        return folder
      },
      extract_file: (_, ctx) => {
        if (!ctx.body) throw 'expected the file as raw bytes'
        const dir = percentDecode(ctx.header('x-dir') ?? '')
        const path = percentDecode(ctx.header('x-path') ?? '')
        if (path === '' || path.startsWith('/') || path.split(/[\\/]/).includes('..')) throw 'небезопасный путь в архиве (например, с «..»): файл пропущен'
        this.extracted.set(`${dir}/${path}`, ctx.body.slice())
        return `${dir}/${path}`
      },
      search_file_text: () => [],

      // Files of the page
      read_text_file: ({ path }) => {
        const text = this.textFiles.get(path)
        if (text === undefined) throw `No such file or directory (os error 2): ${path}`
        if (new TextEncoder().encode(text).length > 1_000_000) throw 'файл слишком большой для файла настроек'
        return text
      },
      write_text_file: ({ path, text }) => {
        this.textFiles.set(path, text)
        return null
      },
    }
  }
}
