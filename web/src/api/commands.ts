// The command table: one row per command of the native router. `api` is built from it, and the
// contract test compares it with the router's own table, so a key that drifts shows up there.
import { invoke } from './bridge'
import { lockScope } from './constants'
import type * as T from './types'

/** A header parameter of a raw-body command; `encode` percent-encodes texts that may hold anything. */
export interface HeaderParam {
  header: string
  encode: boolean
}
export type RawParam = 'body' | HeaderParam

interface EntryBase<A extends unknown[], R> {
  readonly command: string
  readonly answer: 'json' | 'bytes' | 'none'
  /** Carries the method's types; never set. */
  readonly _types?: [A, R]
}
export interface JsonEntry<A extends unknown[] = unknown[], R = unknown> extends EntryBase<A, R> {
  readonly body: 'json'
  readonly keys: readonly string[]
  readonly defaults: Readonly<Record<string, unknown>>
  /** The lock commands add `local` from the lock scope. */
  readonly local: boolean
}
export interface RawEntry<A extends unknown[] = unknown[], R = unknown> extends EntryBase<A, R> {
  readonly body: 'raw'
  readonly params: readonly RawParam[]
}
export type Entry<A extends unknown[] = unknown[], R = unknown> = JsonEntry<A, R> | RawEntry<A, R>

interface JsonExtras {
  defaults?: Record<string, unknown>
  local?: boolean
  answer?: 'bytes' | 'none'
}

function json<A extends unknown[], R>(command: string, keys = '', extras: JsonExtras = {}): JsonEntry<A, R> {
  return {
    command,
    body: 'json',
    keys: keys.split(' ').filter(Boolean),
    defaults: extras.defaults ?? {},
    local: extras.local ?? false,
    answer: extras.answer ?? 'json',
  }
}

function raw<A extends unknown[], R>(command: string, params: RawParam[]): RawEntry<A, R> {
  return { command, body: 'raw', params, answer: 'json' }
}

const enc = (header: string): HeaderParam => ({ header, encode: true })
const asIs = (header: string): HeaderParam => ({ header, encode: false })

type Id = string
type Ids = string[]
type Nullable<V> = V | null

export const COMMANDS = {
  // Sessions, sign-in, local storage, migration
  login: json<[serverUrl: string, username: string, password: string], T.LoginResult>('login', 'serverUrl username password'),
  verify2fa: json<[preAuthToken: string, code: string], T.UserInfo>('verify_2fa', 'preAuthToken code'),
  restoreSession: json<[], Nullable<T.Restored>>('restore_session'),
  offlineUser: json<[serverUrl: string, username: string], Nullable<string>>('offline_user', 'serverUrl username'),
  openOffline: json<[serverUrl: string, username: string], T.Restored>('open_offline', 'serverUrl username'),
  logout: json<[], null>('logout'),
  syncNow: json<[], T.SyncReport>('sync_now'),
  localInfo: json<[], Nullable<T.LocalInfo>>('local_info'),
  createLocal: json<[name: string], T.Restored>('create_local', 'name'),
  openLocal: json<[], T.Restored>('open_local'),
  wipeLocal: json<[], null>('wipe_local'),
  moveToLocal: json<[name: string], T.MovedToLocal>('move_to_local', 'name'),
  migratePlan: json<[], T.MigratePlan>('migrate_plan'),
  migrateConnect: json<[serverUrl: string, username: string, password: string], T.LoginResult>('migrate_connect', 'serverUrl username password'),
  migrateVerify2fa: json<[preAuthToken: string, code: string], T.UserInfo>('migrate_verify_2fa', 'preAuthToken code'),
  migrateRun: json<[files: boolean, renameRoot: Nullable<string>], T.MigrateReport>('migrate_run', 'files renameRoot'),
  migrateSetStorage: json<[address: Nullable<string>], Nullable<string>>('migrate_set_storage', 'address'),
  migrateResolve: json<[ids: Ids], Ids>('migrate_resolve', 'ids'),
  migrateFinish: json<[], T.Restored>('migrate_finish'),
  migrateCancel: json<[], null>('migrate_cancel'),

  // Lock, host settings, data folder
  lockStatus: json<[], T.LockStatus>('lock_status', '', { local: true }),
  lockCheck: json<[pin: string], T.LockVerdict>('lock_check', 'pin', { local: true }),
  lockSet: json<[pin: string, current: Nullable<string>], T.LockVerdict>('lock_set', 'pin current', { local: true }),
  lockClear: json<[pin: string], T.LockVerdict>('lock_clear', 'pin', { local: true }),
  lockReset: json<[password: string, pin: string], null>('lock_reset', 'password pin'),
  lockBiometric: json<[], boolean>('lock_biometric'),
  setAppTheme: json<[theme: string], null>('set_app_theme', 'theme'),
  setDockIcons: json<[dark: number[], light: number[]], null>('set_dock_icons', 'dark light'),
  setSyncPaused: json<[paused: boolean], null>('set_sync_paused', 'paused'),
  setSyncInterval: json<[seconds: number], null>('set_sync_interval', 'seconds'),
  computerName: json<[], string>('computer_name'),
  dataStatus: json<[], T.DataStatus>('data_status'),
  setEncryption: json<[enabled: boolean], null>('set_encryption', 'enabled'),
  backupDb: json<[path: string], number>('backup_db', 'path'),
  backupAuto: json<[everyHours: number, keep: number], Nullable<T.BackupInfo>>('backup_auto', 'everyHours keep'),
  restoreBackup: json<[path: string], T.RestoreCheck>('restore_backup', 'path'),
  restartApp: json<[], never>('restart_app', '', { answer: 'none' }),
  printPage: json<[], null>('print_page'),

  // Nodes, tags, search
  listNodes: json<[], T.LocalNode[]>('list_nodes'),
  getNode: json<[id: Id], Nullable<T.LocalNode>>('get_node', 'id'),
  createNode: json<[fields: T.NewNode], T.LocalNode>('create_node', 'new'),
  updateNode: json<[id: Id, patch: T.NodePatch], T.LocalNode>('update_node', 'id patch'),
  setOrder: json<[id: Id, order: Nullable<number>], T.LocalNode>('set_order', 'id order'),
  reorderNodes: json<[ids: Ids], number>('reorder_nodes', 'ids'),
  moveNode: json<[id: Id, parentId: Nullable<Id>], T.LocalNode>('move_node', 'id parentId'),
  deleteNode: json<[id: Id], number>('delete_node', 'id'),
  pendingChanges: json<[], number>('pending_changes'),
  heldNotes: json<[], Ids>('held_notes'),
  releaseHeld: json<[ids: Ids, compiled?: T.PreparedNote[]], null>('release_held', 'ids compiled'),
  stats: json<[], T.Stats>('stats'),
  activity: json<[since: number, limit?: number], T.Activity[]>('activity', 'since limit'),
  activityTally: json<[bounds: number[]], T.ActivityTally[]>('activity_tally', 'bounds'),
  linkGraph: json<[], [Id, Id][]>('link_graph'),
  backlinks: json<[id: Id], T.Backlink[]>('backlinks', 'id'),
  search: json<[query: string, limit?: number], T.SearchHit[]>('search_nodes', 'query limit', { defaults: { limit: 100 } }),
  renameTag: json<[from: string, to: string], T.RetagReport>('rename_tag', 'from to'),
  deleteTag: json<[name: string], T.RetagReport>('delete_tag', 'name'),

  // Attached files and thumbnails
  addFile: raw<[bytes: Uint8Array, name: string, mime: string, parentId: Nullable<Id>], T.AddedFile>('add_file', [
    'body',
    enc('x-name'),
    asIs('x-mime'),
    asIs('x-parent'),
  ]),
  fileData: json<[id: Id], Uint8Array>('file_data', 'id', { answer: 'bytes' }),
  fileUsage: json<[], Record<Id, Ids>>('file_usage'),
  moveFiles: json<[ids: Ids, parentId: Nullable<Id>], number>('move_files', 'ids parentId'),
  openFile: json<[id: Id], null>('open_file', 'id'),
  /** Writes the file where openFile would and answers its path, whatever its type. */
  placeFile: json<[id: Id], string>('place_file', 'id'),
  saveFiles: json<[ids: Ids, dir: string], string[]>('save_files', 'ids dir'),
  fileNativeThumb: json<[id: Id], Uint8Array>('file_native_thumb', 'id', { answer: 'bytes' }),
  thumbGet: json<[id: Id, version: string], Uint8Array>('thumb_get', 'id version', { answer: 'bytes' }),
  thumbPut: raw<[id: Id, version: string, kind: 'image' | 'text' | 'table' | 'none', mime: string, bytes: Uint8Array], null>('thumb_put', [
    enc('x-id'),
    enc('x-version'),
    asIs('x-kind'),
    asIs('x-mime'),
    'body',
  ]),
  thumbCacheInfo: json<[], T.ThumbCacheInfo>('thumb_cache_info'),
  thumbCacheClear: json<[], null>('thumb_cache_clear'),
  thumbCacheLimit: json<[mb: number], null>('thumb_cache_limit', 'mb'),
  extractFolder: json<[dir: string, name: string], string>('extract_folder', 'dir name'),
  extractFile: raw<[dir: string, path: string, bytes: Uint8Array], string>('extract_file', [enc('x-dir'), enc('x-path'), 'body']),
  storageBase: json<[], Nullable<string>>('storage_base'),
  setStorageBase: json<[address: Nullable<string>], Nullable<string>>('set_storage_base', 'address'),
  webBase: json<[], Nullable<string>>('web_base'),
  setWebBase: json<[address: Nullable<string>], Nullable<string>>('set_web_base', 'address'),

  // File text index, batch rename, export and import, files of the page
  indexStep: json<[limit: number], T.IndexState>('index_step', 'limit'),
  indexState: json<[], T.IndexState>('index_state'),
  indexPut: json<[id: Id, version: string, pages: Nullable<string[]>], null>('index_put', 'id version pages'),
  indexReset: json<[], null>('index_reset'),
  searchFileText: json<[query: string, limit?: number], T.FileHit[]>('search_file_text', 'query limit', { defaults: { limit: 50 } }),
  renamePlan: json<[ids: Ids], T.RenamePlan>('rename_plan', 'ids'),
  renameApply: json<[items: T.RenameItem[], alts: boolean], T.RenameReport>('rename_apply', 'items alts'),
  renameUndo: json<[items: T.RenameItem[], alts: boolean], T.RenameReport>('rename_undo', 'items alts'),
  exportBackup: json<[path: string, includeFiles: boolean, root?: Nullable<Id>], T.ExportReport>('export_backup', 'path includeFiles root', {
    defaults: { root: null },
  }),
  exportMarkdown: json<[dir: string, includeFiles: boolean, root?: Nullable<Id>], T.ExportReport>('export_markdown', 'dir includeFiles root', {
    defaults: { root: null },
  }),
  exportNoteMarkdown: json<[id: Id, path: string, includeFiles: boolean], T.ExportReport>('export_note_markdown', 'id path includeFiles'),
  importArchive: json<[path: string, options: T.ImportOptions], T.ImportReport>('import_archive', 'path options'),
  savePagePdf: json<[path: string], null>('save_page_pdf', 'path'),
  readTextFile: json<[path: string], string>('read_text_file', 'path'),
  writeTextFile: json<[path: string, text: string], null>('write_text_file', 'path text'),

  // The account, its sessions and two-factor sign-in, user administration
  accountGet: json<[id?: Nullable<Id>], T.Account>('account_get', 'id'),
  accountUpdate: json<[id: Nullable<Id>, edit: T.UserEdit], T.Account>('account_update', 'id edit'),
  accountPassword: json<[id: Nullable<Id>, currentPassword: string, newPassword: string], null>('account_password', 'id currentPassword newPassword'),
  accountSetAvatar: raw<[id: Id, bytes: Uint8Array, name: string, mime: string], T.Account>('account_set_avatar', [
    asIs('x-id'),
    'body',
    enc('x-name'),
    asIs('x-mime'),
  ]),
  accountClearAvatar: json<[id: Nullable<Id>], T.Account>('account_clear_avatar', 'id'),
  accountSessions: json<[], T.ServerSession[]>('account_sessions'),
  accountCloseSession: json<[id: Id], null>('account_close_session', 'id'),
  accountLogoutEverywhere: json<[], null>('account_logout_everywhere'),
  totpRequest: json<[], T.TotpSetup>('totp_request'),
  totpConfirm: json<[secret: string, code: string], string[]>('totp_confirm', 'secret code'),
  totpDisable: json<[code: string], null>('totp_disable', 'code'),
  usersList: json<[], T.Account[]>('users_list'),
  usersCreate: json<[user: T.NewAccount], T.Account>('users_create', 'user'),
  usersDelete: json<[id: Id], null>('users_delete', 'id'),

  // Sharing
  sharePeople: json<[query: string], T.Person[]>('share_people', 'query'),
  sharePerson: json<[id: Id], Nullable<T.Person>>('share_person', 'id'),
  shareGrants: json<[node: Id], T.Grant[]>('share_grants', 'node'),
  shareGrant: json<[node: Id, user: Id, level: T.AccessLevel], T.Grant>('share_grant', 'node user level'),
  shareSetLevel: json<[node: Id, grant: Id, level: T.AccessLevel], null>('share_set_level', 'node grant level'),
  shareRevoke: json<[node: Id, grant: Id], null>('share_revoke', 'node grant'),
  shareInvitations: json<[node: Id], T.Invitation[]>('share_invitations', 'node'),
  shareInvite: json<[node: Id, level: T.AccessLevel], T.Invitation>('share_invite', 'node level'),
  shareDeleteInvitation: json<[node: Id, invitation: Id], null>('share_delete_invitation', 'node invitation'),
  shareJoin: json<[code: string], T.Joined>('share_join', 'code'),
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each entry keeps its own argument and answer types
} satisfies Record<string, Entry<any, any>>

export type CommandMethod = keyof typeof COMMANDS

type MethodOf<S> = S extends Entry<infer A, infer R> ? (...args: A) => Promise<R> : never

export type Api = { [K in CommandMethod]: MethodOf<(typeof COMMANDS)[K]> } & {
  /** Kept for the web edition: the desktop has no picture addresses of its own. */
  pictureUrl(id: string): Promise<null>
  /** Kept for the web edition: the native sync finds the storage address itself. */
  inferStorage(): Promise<null>
}

function jsonCall(entry: JsonEntry) {
  return (...args: unknown[]) => {
    const body: Record<string, unknown> = {}
    entry.keys.forEach((key, i) => {
      const value = args[i] === undefined ? entry.defaults[key] : args[i]
      // Every key goes out, null where the caller gave nothing.
      body[key] = value === undefined ? null : value
    })
    if (entry.local) body.local = lockScope.local
    return invoke(entry.command, body)
  }
}

function rawCall(entry: RawEntry) {
  return async (...args: unknown[]) => {
    let bytes: unknown
    const headers: Record<string, string> = {}
    entry.params.forEach((param, i) => {
      if (param === 'body') {
        bytes = args[i]
        return
      }
      const text = args[i] === undefined || args[i] === null ? '' : String(args[i])
      headers[param.header] = param.encode ? encodeURIComponent(text) : text
    })
    if (!(bytes instanceof Uint8Array)) throw `${entry.command} takes its bytes as a Uint8Array`
    return invoke(entry.command, bytes, { headers })
  }
}

function buildApi(): Api {
  const methods: Record<string, (...args: unknown[]) => Promise<unknown>> = {}
  for (const [method, entry] of Object.entries(COMMANDS) as [string, Entry][]) {
    methods[method] = entry.body === 'json' ? jsonCall(entry) : rawCall(entry)
  }
  methods.pictureUrl = async () => null
  methods.inferStorage = async () => null
  return methods as unknown as Api
}

export const api: Api = buildApi()

/** One row of the table as the contract test compares it with the router's. */
export interface CommandRow {
  command: string
  method: string
  body: 'json' | 'raw'
  /** JSON keys in argument order, `local` last for the lock commands; header names for raw ones. */
  keys: string[]
  answer: 'json' | 'bytes' | 'none'
}

export function commandRows(): CommandRow[] {
  return (Object.entries(COMMANDS) as [string, Entry][]).map(([method, entry]) => ({
    command: entry.command,
    method,
    body: entry.body,
    keys: entry.body === 'json' ? [...entry.keys, ...(entry.local ? ['local'] : [])] : entry.params.flatMap((p) => (p === 'body' ? [] : [p.header])),
    answer: entry.answer,
  }))
}
