// The JSON types the host's router gives each key, and its refusal texts, so that a call the host
// would refuse is refused here too. "?" marks a key that may be absent or null.

type KeyType = 'text' | 'bool' | 'int' | 'uint' | 'texts' | 'ints' | 'record' | 'records' | 'bytes'

const T: Record<string, string> = {
  login: 'serverUrl:text username:text password:text',
  computer_name: '',
  verify_2fa: 'preAuthToken:text code:text',
  restore_session: '',
  offline_user: 'serverUrl:text username:text',
  open_offline: 'serverUrl:text username:text',
  logout: '',
  migrate_plan: '',
  migrate_connect: 'serverUrl:text username:text password:text',
  migrate_verify_2fa: 'preAuthToken:text code:text',
  migrate_run: 'files:bool renameRoot:text?',
  migrate_set_storage: 'address:text?',
  migrate_resolve: 'ids:texts',
  migrate_finish: '',
  migrate_cancel: '',
  local_info: '',
  create_local: 'name:text',
  open_local: '',
  wipe_local: '',
  move_to_local: 'name:text',
  list_nodes: '',
  get_node: 'id:text',
  create_node: 'new:record',
  update_node: 'id:text patch:record',
  move_node: 'id:text parentId:text?',
  set_order: 'id:text order:int?',
  reorder_nodes: 'ids:texts',
  delete_node: 'id:text',
  pending_changes: '',
  set_app_theme: 'theme:text',
  set_dock_icons: 'dark:bytes light:bytes',
  sync_now: '',
  set_sync_paused: 'paused:bool',
  set_sync_interval: 'seconds:uint',
  data_status: '',
  set_encryption: 'enabled:bool',
  lock_status: 'local:bool?',
  lock_check: 'pin:text local:bool?',
  lock_set: 'pin:text current:text? local:bool?',
  lock_clear: 'pin:text local:bool?',
  lock_reset: 'password:text pin:text',
  lock_biometric: '',
  backup_db: 'path:text',
  backup_auto: 'everyHours:uint keep:uint',
  restore_backup: 'path:text',
  restart_app: '',
  add_file: 'raw',
  file_data: 'id:text',
  file_usage: '',
  move_files: 'ids:texts parentId:text?',
  extract_folder: 'dir:text name:text',
  extract_file: 'raw',
  thumb_get: 'id:text version:text',
  thumb_put: 'raw',
  thumb_cache_info: '',
  thumb_cache_clear: '',
  index_step: 'limit:uint?',
  index_state: '',
  index_put: 'id:text version:text pages:texts?',
  index_reset: '',
  search_file_text: 'query:text limit:uint?',
  thumb_cache_limit: 'mb:int',
  rename_plan: 'ids:texts',
  rename_apply: 'items:records alts:bool',
  rename_undo: 'items:records alts:bool',
  file_native_thumb: 'id:text',
  save_files: 'ids:texts dir:text',
  open_file: 'id:text',
  place_file: 'id:text',
  storage_base: '',
  set_storage_base: 'address:text?',
  export_backup: 'path:text includeFiles:bool root:text?',
  export_markdown: 'dir:text includeFiles:bool root:text?',
  export_note_markdown: 'id:text path:text includeFiles:bool',
  link_graph: '',
  print_page: '',
  save_page_pdf: 'path:text',
  write_text_file: 'path:text text:text',
  read_text_file: 'path:text',
  import_archive: 'path:text options:record',
  held_notes: '',
  search_nodes: 'query:text limit:uint?',
  backlinks: 'id:text',
  account_get: 'id:text?',
  account_update: 'id:text edit:record',
  account_password: 'id:text currentPassword:text newPassword:text',
  account_set_avatar: 'raw',
  account_clear_avatar: 'id:text',
  account_sessions: '',
  account_close_session: 'id:text',
  account_logout_everywhere: '',
  totp_request: '',
  totp_confirm: 'secret:text code:text',
  totp_disable: 'code:text',
  web_base: '',
  set_web_base: 'address:text?',
  share_people: 'query:text',
  share_person: 'id:text',
  share_grants: 'node:text',
  share_grant: 'node:text user:text level:int',
  share_set_level: 'node:text grant:text level:int',
  share_revoke: 'node:text grant:text',
  share_invitations: 'node:text',
  share_invite: 'node:text level:int',
  share_delete_invitation: 'node:text invitation:text',
  share_join: 'code:text',
  users_delete: 'id:text',
  users_list: '',
  users_create: 'user:record',
  activity: 'since:int? limit:uint?',
  activity_tally: 'bounds:ints',
  stats: '',
  rename_tag: 'from:text to:text',
  delete_tag: 'name:text',
  release_held: 'ids:texts compiled:records?',
}

export interface DeclaredKey {
  key: string
  type: KeyType
  optional: boolean
}

export const ROUTER_KEYS: ReadonlyMap<string, 'raw' | DeclaredKey[]> = new Map(
  Object.entries(T).map(([command, text]) => [
    command,
    text === 'raw'
      ? 'raw'
      : text
          .split(' ')
          .filter(Boolean)
          .map((part) => {
            const [key, type] = part.split(':')
            return { key, type: type.replace('?', '') as KeyType, optional: type.endsWith('?') }
          }),
  ]),
)

function found(value: unknown): string {
  if (value === null) return 'null'
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`
  if (typeof value === 'boolean') return `boolean \`${value}\``
  if (typeof value === 'number') return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``
  if (Array.isArray(value)) return 'sequence'
  return 'map'
}

const EXPECTED: Record<KeyType, string> = {
  text: 'a string',
  bool: 'a boolean',
  int: 'i64',
  uint: 'u64',
  texts: 'a sequence',
  ints: 'a sequence',
  record: 'a map',
  records: 'a sequence',
  bytes: 'a sequence',
}

function fits(type: KeyType, v: unknown): boolean {
  switch (type) {
    case 'text':
      return typeof v === 'string'
    case 'bool':
      return typeof v === 'boolean'
    case 'int':
      return Number.isSafeInteger(v)
    case 'uint':
      return Number.isSafeInteger(v) && (v as number) >= 0
    case 'texts':
      return Array.isArray(v) && v.every((x) => typeof x === 'string')
    case 'ints':
      return Array.isArray(v) && v.every((x) => Number.isSafeInteger(x))
    case 'record':
      return typeof v === 'object' && v !== null && !Array.isArray(v)
    case 'records':
      return Array.isArray(v) && v.every((x) => typeof x === 'object' && x !== null && !Array.isArray(x))
    case 'bytes':
      return Array.isArray(v) && v.every((x) => Number.isInteger(x) && x >= 0 && x <= 255)
  }
}

/** The router's refusal of these arguments, or null when it would run the handler. */
export function refusal(command: string, args: unknown, bytes: boolean): string | null {
  const declared = ROUTER_KEYS.get(command)
  if (!declared || declared === 'raw') return null
  const prefix = (key: string) => `invalid args \`${key}\` for command \`${command}\`: `
  for (const { key, type, optional } of declared) {
    if (bytes) return prefix(key) + `command ${command} expected a value for key ${key} but the IPC call used a bytes payload`
    const value = (args as Record<string, unknown>)[key]
    if (value === undefined || value === null) {
      if (optional) continue
      if (value === undefined) return prefix(key) + `command ${command} missing required key ${key}`
    }
    if (!fits(type, value)) return prefix(key) + `invalid type: ${found(value)}, expected ${EXPECTED[type]}`
  }
  return null
}
