// The host events the page listens to, each with its payload's type.
import { listen, type Unlisten } from './bridge'
import { EVENTS } from './constants'
import type { MigrateProgress, SyncReport } from './types'

export function onSyncFinished(cb: (report: SyncReport) => void): Promise<Unlisten> {
  return listen<SyncReport>(EVENTS.syncFinished, (e) => cb(e.payload))
}

/** The payload is the failure's text. */
export function onSyncFailed(cb: (error: string) => void): Promise<Unlisten> {
  return listen<string>(EVENTS.syncFailed, (e) => cb(String(e.payload)))
}

export function onMigrateProgress(cb: (progress: MigrateProgress) => void): Promise<Unlisten> {
  return listen<MigrateProgress>(EVENTS.migrateProgress, (e) => cb(e.payload))
}
