// The move of the local storage into a server account: error texts, sizes and the job's numbers.
import { reportLineText } from '../../lib/hostErrors'
import { serverSignInError } from '../../lib/signInErrors'

export const ROOT_NAME = 'Из локального профиля'
export const SHOWN_ERRORS = 4

/** The move signs in to the server as the sign-in card does, and its failures read the same. */
export function migrateError(raw: string, codePending: boolean): string {
  return serverSignInError(String(raw), codePending)
}

/** Digits only, at most 8; the button wants at least 6 of them. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 8)
}

export function codeReady(code: string): boolean {
  return code.trim().length >= 6
}

const MIB = 1024 * 1024

export function migrateSize(bytes: number): string {
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} МБ`
  return `${Math.max(1, Math.round(bytes / 1024))} КБ`
}

export function doneOf(total: number, left: number): number {
  return Math.max(0, total - left)
}

export function percentOf(total: number, left: number): number {
  return total === 0 ? 100 : Math.min(100, Math.round((doneOf(total, left) / total) * 100))
}

export function needsStorage(warnings: readonly string[] | undefined): boolean {
  return !!warnings?.some((w) => w.startsWith('files waiting'))
}

export function shownErrors(errors: readonly string[]): { lines: string[]; more: string } {
  return { lines: errors.slice(0, SHOWN_ERRORS).map(reportLineText), more: errors.length > SHOWN_ERRORS ? `…и ещё ${errors.length - SHOWN_ERRORS}` : '' }
}

export function hostOf(address: string): string {
  return address.trim().replace(/^https?:\/\//, '')
}

export type JobState = 'idle' | 'running' | 'done' | 'failed'

/** Whether a retry is offered: after a failure, or a finished copy that left something behind. */
export function canRetry(job: JobState, left: { notes: number; files: number }): boolean {
  return job === 'failed' || (job === 'done' && (left.notes > 0 || left.files > 0))
}
