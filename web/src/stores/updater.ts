// The update flow: silent daily checks, the card, the download with its progress, the restart.
import { reactive } from 'vue'
import { errorText } from '../api'
import { checkUpdate, relaunch, type Update } from '../api/shell'
import { appStore, syncAfterRunning } from './app'

export type UpdatePhase = 'idle' | 'checking' | 'none' | 'available' | 'downloading' | 'error' | 'off'

export const updateState = reactive({
  phase: 'idle' as UpdatePhase,
  version: '',
  notes: '',
  percent: 0,
  error: '',
  card: false,
})

let pending: Update | null = null

const KEY = 'velmar:update'
const DAY = 24 * 3600 * 1000
const HOUR = 3600 * 1000

interface UpdateRecord {
  last: number
  dismissed: string
}

function readRecord(): UpdateRecord {
  try {
    const r = JSON.parse(localStorage.getItem(KEY) ?? '{}')
    return {
      last: typeof r?.last === 'number' && Number.isFinite(r.last) ? r.last : 0,
      dismissed: typeof r?.dismissed === 'string' ? r.dismissed : '',
    }
  } catch {
    return { last: 0, dismissed: '' }
  }
}

function writeRecord(change: Partial<UpdateRecord>): void {
  try {
    localStorage.setItem(KEY, JSON.stringify({ ...readRecord(), ...change }))
  } catch {
    // the next start checks once more
  }
}

/** True when the host has no updater at all, as opposed to a check that failed. */
export function updaterMissing(text: string): boolean {
  const t = text.toLowerCase()
  if (t.includes('plugin updater not found')) return true
  const nf = t.indexOf('not found')
  const up = t.indexOf('updater')
  if (nf >= 0 && up > nf) return true
  if (up >= 0 && (t.indexOf('not found', up) > up || t.indexOf('not configured', up) > up)) return true
  return false
}

export function releaseNotes(body: string | null): string {
  const text = (body ?? '').replace(/\r/g, '').trim()
  return text.length > 420 ? text.slice(0, 420) + '…' : text
}

export function checkDue(now: number, last = readRecord().last): boolean {
  return last === 0 || now - last >= DAY || last > now
}

export async function checkForUpdate(manual = true): Promise<void> {
  if (updateState.phase === 'checking' || updateState.phase === 'downloading') return
  const before = updateState.phase
  updateState.phase = 'checking'
  updateState.error = ''
  try {
    const update = await checkUpdate()
    writeRecord({ last: Date.now() })
    pending = update
    if (!update) {
      updateState.phase = 'none'
      return
    }
    updateState.version = update.version
    updateState.notes = releaseNotes(update.body)
    updateState.phase = 'available'
    if (manual || update.version !== readRecord().dismissed) updateState.card = true
  } catch (e) {
    const text = errorText(e)
    if (updaterMissing(text)) updateState.phase = 'off'
    else if (manual) {
      updateState.phase = 'error'
      updateState.error = text
    } else updateState.phase = before
  }
}

export function dismissUpdate(): void {
  writeRecord({ dismissed: updateState.version })
  updateState.card = false
}

export function progressPercent(sum: number, total: number | null): number {
  if (!total) return 0
  return Math.min(100, Math.max(0, Math.floor((sum / total) * 100)))
}

export async function installUpdate(): Promise<void> {
  if (!pending || updateState.phase === 'downloading') return
  updateState.phase = 'downloading'
  updateState.percent = 0
  try {
    // A sync already running may have read the rows before the last edits.
    if (appStore.user && !appStore.offline) await syncAfterRunning()
    let total: number | null = null
    let sum = 0
    await pending.downloadAndInstall((p) => {
      if (p.kind === 'start') total = p.contentLength
      else if (p.kind === 'chunk') {
        sum += p.chunkLength
        updateState.percent = progressPercent(sum, total)
      }
    })
    updateState.percent = 100
    await relaunch()
  } catch (e) {
    updateState.phase = 'error'
    updateState.error = errorText(e)
    updateState.card = true
  }
}

let started = false
export function startUpdateChecks(): void {
  if (started) return
  started = true
  const tick = () => {
    if (checkDue(Date.now())) void checkForUpdate(false)
  }
  setTimeout(tick, 10_000)
  setInterval(tick, HOUR)
}
