// Records as the native side answers them (snake_case keys, in the host's order).

export type NodeRole = 0 | 1 | 2 | 3 | 4

export interface LocalNode {
  id: string
  user_id: string
  parent_id: string | null
  name: string
  description: string | null
  tags: string | null
  role: NodeRole
  color: number | null
  icon: string | null
  thumbnail: string | null
  theme: string | null
  accessibility: number | null
  access: number
  display: number | null
  order: number | null
  content: string | null
  content_compiled: string | null
  size: number | null
  metadata: unknown
  created_timestamp: number
  updated_timestamp: number
  base_ts: number | null
  dirty: boolean
  deleted: boolean
  content_loaded: boolean
  /** Another user's node: the level its owner gave this user (1 view, 2 edit, 3 administrator). */
  shared_level?: number
}

export interface NewNode {
  name: string
  parent_id: string | null
  role: NodeRole
  description?: string | null
  tags?: string | null
  content?: string | null
  content_compiled?: string | null
  metadata?: unknown
}

/** A held note's server HTML, rendered from its text as it was at `stamp`. */
export interface PreparedNote {
  id: string
  html: string
  stamp: number
}

export interface NodePatch {
  name?: string
  description?: string | null
  tags?: string | null
  content?: string | null
  content_compiled?: string | null
  metadata?: unknown
  accessibility?: number | null
  access?: number
  color?: number | null
}

export interface UserInfo {
  id: string
  username: string
}

export type LoginResult = { status: 'ok'; user: UserInfo } | { status: 'two_factor'; pre_auth_token: string; user_id: string }

export interface Restored {
  user: UserInfo
  server_url: string
  offline: boolean
  /** The server ended the saved session: nothing is open; user is the account's last known name. */
  ended?: boolean
}

export interface LocalInfo {
  name: string
  notes: number
  files: number
}

export type ConflictKind = 'both_modified' | 'deleted_remotely' | 'edited_remotely_after_delete' | 'access_lost' | 'view_only' | 'server_kept'

export interface Conflict {
  kind: ConflictKind
  node_id: string
  name: string
  copy_id: string | null
  /** server_kept: the name this computer had, when it differed from the one kept */
  other_name?: string
}

export interface SyncReport {
  pushed_created: number
  pushed_updated: number
  pushed_deleted: number
  pulled_new: number
  pulled_updated: number
  pulled_deleted: number
  conflicts: Conflict[]
  warnings: string[]
  errors: string[]
  replaced: [string, string][]
  /** The refusal of the session that ended the run early; the counts tell what was done before. */
  stopped_by?: string
}

export interface MigratePlan {
  workspaces: number
  categories: number
  notes: number
  files: number
  file_bytes: number
}

export interface Copied {
  notes: number
  files: number
  skipped: number
}

export interface MigrateReport {
  copied: Copied
  report: SyncReport
  notes_left: number
  files_left: number
  /** What the run left unsent and how to finish it; null when everything went. */
  unsent?: string | null
}

/** The "sync-progress" event: new nodes sent so far of those the sync found. */
export interface SyncProgress {
  sent: number
  total: number
}

export interface MigrateProgress {
  notes_left: number
  files_left: number
}

export interface LockStatus {
  set: boolean
  len: number
  wait_secs: number
  biometric: boolean
  /** The lock file is no whole record: the lock stays, with the longest lock-out at the first entry. */
  damaged: boolean
}

export interface LockVerdict {
  result: 'ok' | 'wrong' | 'wait'
  left: number
  secs: number
}

export interface BackupInfo {
  path: string
  name: string
  ts: number
  size: number
  /** Readable without a key: a copy made before encryption was switched on. */
  plain?: boolean
}

export interface DataStatus {
  encrypted: boolean
  wanted: boolean
  backups: BackupInfo[]
  folder: string
}

export interface RestoreCheck {
  notes: number
}

export interface AddedFile {
  node: LocalNode
  url: string
}

export interface ThumbCacheInfo {
  count: number
  bytes: number
  limit_mb: number
}

export interface SearchHit {
  id: string
  /** Highlighted runs stand between U+0001 and U+0002. */
  snippet: string
  score: number
}

export interface Backlink {
  id: string
  count: number
  context: string
}

export interface TagCount {
  tag: string
  count: number
}

export interface Stats {
  teams: number
  workspaces: number
  categories: number
  notes: number
  files: number
  files_bytes: number
  words: number
  tasks_open: number
  tasks_done: number
  untagged: number
  pending: number
  tags: TagCount[]
}

export type ActivityKind = 'create' | 'edit' | 'move' | 'delete'
export type ActivitySource = 'local' | 'remote' | 'history' | 'import'

export interface Activity {
  id: number
  ts: number
  kind: ActivityKind
  node_id: string
  role: NodeRole
  name: string
  count: number
  src: ActivitySource
}

/** One span's activity as the host counts it over the whole log. */
export interface ActivityTally {
  n: number
  created: number
  edited: number
  deleted: number
}

export interface RetagReport {
  changed: number
  too_long: number
  name: string
}

export interface IndexState {
  total: number
  done: number
  empty: number
  waiting: number
  /** [file id, version] of the first PDF whose page texts the page should send. */
  pdf: [string, string] | null
}

/** "none" is a hit in the whole document. */
export type FileHitKind = 'page' | 'line' | 'none'

export interface FileHit {
  id: string
  loc: number
  kind: FileHitKind
  snippet: string
}

export interface ImportOptions {
  parent: string | null
  skip_existing: boolean
  preserve_timestamps: boolean
  extract_front_matter: boolean
}

export interface ImportReport {
  format: string
  notes: number
  folders: number
  files: number
  skipped_existing: number
  warnings: string[]
  held: string[]
  links_converted: number
  links_unresolved: number
}

/** What a move of an account's notes into the local storage brought over. */
export interface MovedToLocal extends ImportReport {
  /** Files whose bytes were never on this computer, so the move could not take them. */
  files_not_here: number
}

export interface ExportReport {
  path: string
  notes: number
  files: number
  skipped: string[]
}

export interface RenameItem {
  file_id: string
  old: string
  new: string
  note_id: string
  note_name: string
  notes: number
}

export interface RenameSkip {
  file_id: string
  old: string
  reason: string
}

export interface RenamePlan {
  items: RenameItem[]
  skipped: RenameSkip[]
}

export interface RenameReport {
  files: number
  notes: number
}

export interface Account {
  id: string
  username: string
  firstname: string
  lastname: string
  email: string
  avatar: string
  role: number
  kind: number
  totp_enabled: boolean
  totp_forced: boolean
  created: number
}

export interface ServerSession {
  id: string
  ip: string
  user_agent: string
  location: string
  logged_in: number
  last_used: number
  current: boolean
}

export interface TotpSetup {
  secret: string
  qr_code_url: string
}

export interface NewAccount {
  username: string
  password: string
  email: string
  firstname: string
  lastname: string
  kind: number
  totp_forced: boolean
}

export interface UserEdit {
  firstname?: string
  lastname?: string
  email?: string
  avatar?: string
  kind?: number
  totp_forced?: boolean
}

/** Access levels of sharing: 1 view, 2 edit, 3 administrator. */
export type AccessLevel = 1 | 2 | 3

export interface Person {
  id: string
  username: string
  avatar: string
}

export interface Grant {
  id: string
  node_id: string
  user_id: string
  level: number
  created: number
}

export interface Invitation {
  id: string
  node_id: string
  code: string
  level: number
  created: number
}

export interface Joined {
  node_id: string
  name: string
  level: number
}
