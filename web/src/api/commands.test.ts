import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api, commandRows, COMMANDS, type Api } from './commands'
import { invoke, NO_SHELL, useBridge, inShell } from './bridge'
import { setLockScope } from './constants'
import { FakeHost, ROUTER_KEYS } from './fake'

const bytes = new Uint8Array([1, 2, 3])
const node = { name: 'n', parent_id: null, role: 3 }
const patch = { name: 'x' }
const item = { file_id: 'f', old: 'a', new: 'b', note_id: 'n', note_name: 'N', notes: 1 }
const options = { parent: null, skip_existing: true, preserve_timestamps: false, extract_front_matter: true }
const user = { username: 'u', password: 'p', email: '', firstname: '', lastname: '', kind: 0, totp_forced: false }

type Case = [method: keyof Api, args: unknown[], command: string, sent: Record<string, unknown>]
type RawCase = [method: keyof Api, args: unknown[], command: string, headers: Record<string, string>]

// Written out by hand from the host's table: a key or default drifting in the command table
// fails here.
const JSON_CASES: Case[] = [
  ['login', ['https://s', 'anna', 'pw'], 'login', { serverUrl: 'https://s', username: 'anna', password: 'pw' }],
  ['verify2fa', ['tok', '123456'], 'verify_2fa', { preAuthToken: 'tok', code: '123456' }],
  ['restoreSession', [], 'restore_session', {}],
  ['offlineUser', ['https://s', 'anna'], 'offline_user', { serverUrl: 'https://s', username: 'anna' }],
  ['openOffline', ['https://s', 'anna'], 'open_offline', { serverUrl: 'https://s', username: 'anna' }],
  ['logout', [], 'logout', {}],
  ['syncNow', [], 'sync_now', {}],
  ['localInfo', [], 'local_info', {}],
  ['createLocal', ['Анна'], 'create_local', { name: 'Анна' }],
  ['openLocal', [], 'open_local', {}],
  ['wipeLocal', [], 'wipe_local', {}],
  ['moveToLocal', ['Аня'], 'move_to_local', { name: 'Аня' }],
  ['migratePlan', [], 'migrate_plan', {}],
  ['migrateConnect', ['https://s', 'a', 'p'], 'migrate_connect', { serverUrl: 'https://s', username: 'a', password: 'p' }],
  ['migrateVerify2fa', ['t', 'c'], 'migrate_verify_2fa', { preAuthToken: 't', code: 'c' }],
  ['migrateRun', [true, null], 'migrate_run', { files: true, renameRoot: null }],
  ['migrateSetStorage', ['https://f'], 'migrate_set_storage', { address: 'https://f' }],
  ['migrateResolve', [['a']], 'migrate_resolve', { ids: ['a'] }],
  ['migrateFinish', [], 'migrate_finish', {}],
  ['migrateCancel', [], 'migrate_cancel', {}],
  ['lockStatus', [], 'lock_status', { local: false }],
  ['lockCheck', ['123456'], 'lock_check', { pin: '123456', local: false }],
  ['lockSet', ['123456', null], 'lock_set', { pin: '123456', current: null, local: false }],
  ['lockClear', ['123456'], 'lock_clear', { pin: '123456', local: false }],
  ['lockReset', ['pw', '123456'], 'lock_reset', { password: 'pw', pin: '123456' }],
  ['lockBiometric', [], 'lock_biometric', {}],
  ['setAppTheme', ['dark'], 'set_app_theme', { theme: 'dark' }],
  ['setDockIcons', [[1], [2]], 'set_dock_icons', { dark: [1], light: [2] }],
  ['setSyncPaused', [true], 'set_sync_paused', { paused: true }],
  ['setSyncInterval', [300], 'set_sync_interval', { seconds: 300 }],
  ['computerName', [], 'computer_name', {}],
  ['dataStatus', [], 'data_status', {}],
  ['setEncryption', [true], 'set_encryption', { enabled: true }],
  ['backupDb', ['/b.db'], 'backup_db', { path: '/b.db' }],
  ['backupAuto', [24, 7], 'backup_auto', { everyHours: 24, keep: 7 }],
  ['restoreBackup', ['/b.db'], 'restore_backup', { path: '/b.db' }],
  ['restartApp', [], 'restart_app', {}],
  ['printPage', [], 'print_page', {}],
  ['listNodes', [], 'list_nodes', {}],
  ['getNode', ['n1'], 'get_node', { id: 'n1' }],
  ['createNode', [node], 'create_node', { new: node }],
  ['updateNode', ['n1', patch], 'update_node', { id: 'n1', patch }],
  ['setOrder', ['n1', -1], 'set_order', { id: 'n1', order: -1 }],
  ['reorderNodes', [['a', 'b']], 'reorder_nodes', { ids: ['a', 'b'] }],
  ['moveNode', ['n1', null], 'move_node', { id: 'n1', parentId: null }],
  ['deleteNode', ['n1'], 'delete_node', { id: 'n1' }],
  ['pendingChanges', [], 'pending_changes', {}],
  ['heldNotes', [], 'held_notes', {}],
  ['releaseHeld', [['a'], [{ id: 'b', html: '<p>b</p>', stamp: 5 }]], 'release_held', { ids: ['a'], compiled: [{ id: 'b', html: '<p>b</p>', stamp: 5 }] }],
  ['stats', [], 'stats', {}],
  ['activity', [5, 10], 'activity', { since: 5, limit: 10 }],
  ['activityTally', [[5, 10]], 'activity_tally', { bounds: [5, 10] }],
  ['linkGraph', [], 'link_graph', {}],
  ['backlinks', ['n1'], 'backlinks', { id: 'n1' }],
  ['search', ['кот'], 'search_nodes', { query: 'кот', limit: 100 }],
  ['renameTag', ['a', 'b'], 'rename_tag', { from: 'a', to: 'b' }],
  ['deleteTag', ['a'], 'delete_tag', { name: 'a' }],
  ['fileData', ['f1'], 'file_data', { id: 'f1' }],
  ['fileUsage', [], 'file_usage', {}],
  ['moveFiles', [['f1'], 'n1'], 'move_files', { ids: ['f1'], parentId: 'n1' }],
  ['openFile', ['f1'], 'open_file', { id: 'f1' }],
  ['placeFile', ['f1'], 'place_file', { id: 'f1' }],
  ['saveFiles', [['f1'], '/d'], 'save_files', { ids: ['f1'], dir: '/d' }],
  ['fileNativeThumb', ['f1'], 'file_native_thumb', { id: 'f1' }],
  ['thumbGet', ['f1', 'v'], 'thumb_get', { id: 'f1', version: 'v' }],
  ['thumbCacheInfo', [], 'thumb_cache_info', {}],
  ['thumbCacheClear', [], 'thumb_cache_clear', {}],
  ['thumbCacheLimit', [100], 'thumb_cache_limit', { mb: 100 }],
  ['extractFolder', ['/d', 'a.zip'], 'extract_folder', { dir: '/d', name: 'a.zip' }],
  ['storageBase', [], 'storage_base', {}],
  ['setStorageBase', [null], 'set_storage_base', { address: null }],
  ['webBase', [], 'web_base', {}],
  ['setWebBase', ['https://w'], 'set_web_base', { address: 'https://w' }],
  ['indexStep', [10], 'index_step', { limit: 10 }],
  ['indexState', [], 'index_state', {}],
  ['indexPut', ['f1', 'v', null], 'index_put', { id: 'f1', version: 'v', pages: null }],
  ['indexReset', [], 'index_reset', {}],
  ['searchFileText', ['кот'], 'search_file_text', { query: 'кот', limit: 50 }],
  ['renamePlan', [['f1']], 'rename_plan', { ids: ['f1'] }],
  ['renameApply', [[item], true], 'rename_apply', { items: [item], alts: true }],
  ['renameUndo', [[item], false], 'rename_undo', { items: [item], alts: false }],
  ['exportBackup', ['/a.zip', true], 'export_backup', { path: '/a.zip', includeFiles: true, root: null }],
  ['exportMarkdown', ['/d', false], 'export_markdown', { dir: '/d', includeFiles: false, root: null }],
  ['exportNoteMarkdown', ['n1', '/n.md', true], 'export_note_markdown', { id: 'n1', path: '/n.md', includeFiles: true }],
  ['importArchive', ['/a.zip', options], 'import_archive', { path: '/a.zip', options }],
  ['savePagePdf', ['/p.pdf'], 'save_page_pdf', { path: '/p.pdf' }],
  ['readTextFile', ['/s.json'], 'read_text_file', { path: '/s.json' }],
  ['writeTextFile', ['/s.json', '{}'], 'write_text_file', { path: '/s.json', text: '{}' }],
  ['accountGet', [], 'account_get', { id: null }],
  ['accountUpdate', ['u1', { email: 'e' }], 'account_update', { id: 'u1', edit: { email: 'e' } }],
  ['accountPassword', ['u1', 'a', 'b'], 'account_password', { id: 'u1', currentPassword: 'a', newPassword: 'b' }],
  ['accountClearAvatar', ['u1'], 'account_clear_avatar', { id: 'u1' }],
  ['accountSessions', [], 'account_sessions', {}],
  ['accountCloseSession', ['s1'], 'account_close_session', { id: 's1' }],
  ['accountLogoutEverywhere', [], 'account_logout_everywhere', {}],
  ['totpRequest', [], 'totp_request', {}],
  ['totpConfirm', ['sec', '123456'], 'totp_confirm', { secret: 'sec', code: '123456' }],
  ['totpDisable', ['123456'], 'totp_disable', { code: '123456' }],
  ['usersList', [], 'users_list', {}],
  ['usersCreate', [user], 'users_create', { user }],
  ['usersDelete', ['u2'], 'users_delete', { id: 'u2' }],
  ['sharePeople', ['an'], 'share_people', { query: 'an' }],
  ['sharePerson', ['u2'], 'share_person', { id: 'u2' }],
  ['shareGrants', ['n1'], 'share_grants', { node: 'n1' }],
  ['shareGrant', ['n1', 'u2', 2], 'share_grant', { node: 'n1', user: 'u2', level: 2 }],
  ['shareSetLevel', ['n1', 'g1', 3], 'share_set_level', { node: 'n1', grant: 'g1', level: 3 }],
  ['shareRevoke', ['n1', 'g1'], 'share_revoke', { node: 'n1', grant: 'g1' }],
  ['shareInvitations', ['n1'], 'share_invitations', { node: 'n1' }],
  ['shareInvite', ['n1', 1], 'share_invite', { node: 'n1', level: 1 }],
  ['shareDeleteInvitation', ['n1', 'i1'], 'share_delete_invitation', { node: 'n1', invitation: 'i1' }],
  ['shareJoin', ['CODE'], 'share_join', { code: 'CODE' }],
]

const RAW_CASES: RawCase[] = [
  [
    'addFile',
    [bytes, 'Снимок экрана.png', 'image/png', null],
    'add_file',
    {
      'x-name': '%D0%A1%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20%D1%8D%D0%BA%D1%80%D0%B0%D0%BD%D0%B0.png',
      'x-mime': 'image/png',
      'x-parent': '',
    },
  ],
  [
    'thumbPut',
    ['f/1', '12:34:1', 'image', 'image/webp', bytes],
    'thumb_put',
    {
      'x-id': 'f%2F1',
      'x-version': '12%3A34%3A1',
      'x-kind': 'image',
      'x-mime': 'image/webp',
    },
  ],
  [
    'extractFile',
    ['/tmp/Архив', 'docs/a+b 100%.txt', bytes],
    'extract_file',
    {
      'x-dir': '%2Ftmp%2F%D0%90%D1%80%D1%85%D0%B8%D0%B2',
      'x-path': 'docs%2Fa%2Bb%20100%25.txt',
    },
  ],
  [
    'accountSetAvatar',
    ['u1', bytes, 'я.png', 'image/png'],
    'account_set_avatar',
    {
      'x-id': 'u1',
      'x-name': '%D1%8F.png',
      'x-mime': 'image/png',
    },
  ],
]

let fake: FakeHost

beforeEach(() => {
  fake = new FakeHost()
  useBridge(fake)
  setLockScope(false)
})

afterEach(() => useBridge(null))

/** Calls a method until the host has it; restart_app, like the real one, never answers. */
const call = async (method: keyof Api, args: unknown[]) => {
  const before = fake.calls.length
  const answered = (api[method] as (...a: unknown[]) => Promise<unknown>)(...args).catch(() => undefined)
  await Promise.race([answered, vi.waitFor(() => expect(fake.calls.length).toBeGreaterThan(before))])
}

describe('api', () => {
  it('has one method per router command, plus the two web-edition methods', () => {
    expect(Object.keys(COMMANDS)).toHaveLength(115)
    expect(new Set(commandRows().map((r) => r.command)).size).toBe(115)
    const covered = new Set([...JSON_CASES, ...RAW_CASES].map((c) => c[0]))
    expect([...covered].sort()).toEqual(Object.keys(COMMANDS).sort())
    expect(Object.keys(api)).toEqual(expect.arrayContaining(['pictureUrl', 'inferStorage']))
  })

  it.each(JSON_CASES)('%s sends its keys', async (method, args, command, sent) => {
    await call(method, args)
    expect(fake.calls).toEqual([{ name: command, args: sent, headers: {} }])
  })

  it.each(RAW_CASES)('%s sends its bytes and headers', async (method, args, command, headers) => {
    await call(method, args)
    expect(fake.calls).toHaveLength(1)
    expect(fake.calls[0]).toEqual({ name: command, args: bytes, headers })
  })

  it('keeps the keys the fake host checks in step with the table', () => {
    for (const row of commandRows()) {
      const router = ROUTER_KEYS.get(row.command)
      expect(router, row.command).toBeDefined()
      if (row.body === 'raw') expect(router).toBe('raw')
      else
        expect(
          (router as { key: string }[]).map((k) => k.key),
          row.command,
        ).toEqual(row.keys)
    }
  })

  it('sends the lock scope with the four lock commands', async () => {
    setLockScope(true)
    await api.lockStatus()
    await api.lockSet('123456', null)
    await api.lockCheck('000000')
    await api.lockClear('123456')
    expect(fake.calls.map((c) => (c.args as Record<string, unknown>).local)).toEqual([true, true, true, true])
  })

  it('passes explicit limits and roots instead of the defaults', async () => {
    await call('search', ['a', 5])
    await call('searchFileText', ['a', 7])
    await call('exportBackup', ['/a', false, 'n1'])
    expect(fake.calls.map((c) => c.args)).toEqual([
      { query: 'a', limit: 5 },
      { query: 'a', limit: 7 },
      { path: '/a', includeFiles: false, root: 'n1' },
    ])
  })

  it('answers the three byte commands with bytes', async () => {
    fake.signIn()
    const added = await api.addFile(new Uint8Array([9, 8, 7]), 'a.txt', 'text/plain', null)
    const data = await api.fileData(added.node.id)
    expect(data).toBeInstanceOf(Uint8Array)
    expect([...data]).toEqual([9, 8, 7])
    expect(await api.thumbGet(added.node.id, 'v')).toEqual(new Uint8Array(0))
    expect(await api.fileNativeThumb(added.node.id)).toBeInstanceOf(Uint8Array)
    await api.thumbPut(added.node.id, 'v', 'image', 'image/png', new Uint8Array([5]))
    const thumb = await api.thumbGet(added.node.id, 'v')
    expect([...thumb]).toEqual([1, 9, ...new TextEncoder().encode('image/png'), 5])
  })

  it('resolves the two web-edition methods with null and calls nothing', async () => {
    expect(await api.pictureUrl('x')).toBeNull()
    expect(await api.inferStorage()).toBeNull()
    expect(fake.calls).toEqual([])
  })

  it('never swallows a failure', async () => {
    fake.signIn()
    fake.fail('list_nodes', 'network error: connection refused', 1)
    await expect(api.listNodes()).rejects.toBe('network error: connection refused')
    await expect(api.listNodes()).resolves.toEqual([])
  })
})

describe('header texts', () => {
  // The host reads only printable ASCII and percent-decodes; an unencoded name would arrive as
  // "file" (Cyrillic dropped) or changed ("%41" read as "A").
  it.each(['Снимок экрана.png', '100%.txt', '%41 b.txt', 'a+b.txt', 'dir/inner.txt', 'ё Ё ?#&=.txt'])(
    'a file named %j keeps its name through add_file',
    async (name) => {
      fake.signIn()
      const added = await api.addFile(new Uint8Array([1]), name, 'text/plain', null)
      expect(added.node.name).toBe(name)
      expect(added.url).toBe(`https://velmar-f.invalid/${added.node.id}`)
    },
  )

  it('names a parent as it is, and the top level as the empty text', async () => {
    fake.signIn()
    const folder = await api.createNode({ name: 'Папка', parent_id: null, role: 2 })
    const inside = await api.addFile(new Uint8Array([1]), 'a.txt', 'text/plain', folder.id)
    const top = await api.addFile(new Uint8Array([1]), 'b.txt', 'text/plain', null)
    expect(inside.node.parent_id).toBe(folder.id)
    expect(top.node.parent_id).toBeNull()
  })
})

describe('bridge', () => {
  it('refuses a Blob body before it reaches the host', async () => {
    fake.signIn()
    const blob = new Blob([new Uint8Array([1])])
    await expect(invoke('add_file', blob as unknown as Uint8Array)).rejects.toMatch(/Blob/)
    await expect(api.addFile(blob as unknown as Uint8Array, 'a.txt', 'text/plain', null)).rejects.toMatch(/Uint8Array/)
    expect(fake.calls).toEqual([])
  })

  it('rejects every call with a text outside the desktop shell', async () => {
    useBridge(null)
    expect(inShell()).toBe(false)
    await expect(api.computerName()).rejects.toBe(NO_SHELL)
    await expect(api.pictureUrl('x')).resolves.toBeNull()
  })

  it('turns whatever a host rejects with into text, and byte buffers into Uint8Array', async () => {
    useBridge({
      invoke: async (name) => {
        if (name === 'a') throw new Error('broken')
        if (name === 'b') throw { code: 5 }
        return new Uint8Array([1]).buffer
      },
      listen: async () => () => {},
    })
    await expect(invoke('a')).rejects.toBe('broken')
    await expect(invoke('b')).rejects.toBe('{"code":5}')
    await expect(invoke('c')).resolves.toEqual(new Uint8Array([1]))
  })

  it('uses the host object the desktop injects', async () => {
    useBridge(null)
    window.__VELMAR__ = fake
    try {
      expect(inShell()).toBe(true)
      expect(await api.computerName()).toBe('velmar-test')
    } finally {
      delete window.__VELMAR__
    }
  })
})
