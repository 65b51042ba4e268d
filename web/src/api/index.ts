// The command layer as the rest of the page imports it.
export { api, COMMANDS, commandRows } from './commands'
export type { Api, CommandRow } from './commands'
export { invoke, listen, inShell, errorText, answerFlush, NO_SHELL } from './bridge'
export type { ShellEvent, Unlisten } from './bridge'
export * from './constants'
export * from './files'
export type * from './types'
export { onSyncFinished, onSyncFailed, onSyncProgress, onMigrateProgress } from './events'
