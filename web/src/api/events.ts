// The host events the page listens to, each with its payload's type.
import { listen, type Unlisten } from './bridge'
import { EVENTS } from './constants'
import type { MigrateProgress, SyncProgress, SyncReport } from './types'

export function onSyncFinished(cb: (report: SyncReport) => void): Promise<Unlisten> {
  return listen<SyncReport>(EVENTS.syncFinished, (e) => cb(e.payload))
}

/** The open database's file was removed or replaced; the payload is the text to show. */
export function onStorageLost(cb: (text: string) => void): Promise<Unlisten> {
  return listen<string>(EVENTS.storageLost, (e) => cb(String(e.payload)))
}

/** The payload is the failure's text. */
export function onSyncFailed(cb: (error: string) => void): Promise<Unlisten> {
  return listen<string>(EVENTS.syncFailed, (e) => cb(String(e.payload)))
}

/** How many of a sync's new nodes have gone up, while they go up. */
export function onSyncProgress(cb: (progress: SyncProgress) => void): Promise<Unlisten> {
  return listen<SyncProgress>(EVENTS.syncProgress, (e) => cb(e.payload))
}

export function onMigrateProgress(cb: (progress: MigrateProgress) => void): Promise<Unlisten> {
  return listen<MigrateProgress>(EVENTS.migrateProgress, (e) => cb(e.payload))
}
