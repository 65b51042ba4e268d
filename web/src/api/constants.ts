// Constants of the node model shared by every view.

export const ROLE = {
  team: 0,
  workspace: 1,
  category: 2,
  document: 3,
  resource: 4,
} as const

/** The server_url the native side reports while the local storage is open. */
export const LOCAL = 'local'

/** The host names a node it made itself, before the server has given it an id, with this prefix. */
export const LOCAL_ID_PREFIX = 'local-'

/** True for a node the server does not know yet. */
export function isLocalId(id: string): boolean {
  return id.startsWith(LOCAL_ID_PREFIX)
}

/** The largest file add_file takes, in bytes (decimal megabytes, as the server counts). */
export const UPLOAD_LIMIT = 20_000_000
/** The local storage's own bound; the server's limit and list of types do not apply to it. */
export const LOCAL_UPLOAD_LIMIT = 100_000_000

/** Placeholder addresses of files without a public address: this origin, then the file id. */
export const PLACEHOLDER_ORIGIN = 'https://velmar-f.invalid/'

export const PICTURE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp', 'image/svg+xml']

/** True for the MIME types the views show as pictures, in any letter case. */
export function isPictureType(mime: string | null | undefined): boolean {
  return !!mime && PICTURE_TYPES.includes(mime.toLowerCase())
}

/** Which lock the lock commands address: the server accounts' or the local storage's. */
export const lockScope = { local: false }

export function setLockScope(local: boolean): void {
  lockScope.local = local
}

/** Events the host sends to the page. */
export const EVENTS = {
  syncFinished: 'sync-finished',
  syncFailed: 'sync-failed',
  syncProgress: 'sync-progress',
  migrateProgress: 'migrate-progress',
  storageLost: 'storage-lost',
} as const
