// The application store: who is signed in and where, the nodes, the sync state, the toast and
// which dialog is open. Views read it; the operations below change it through `api`.
import { reactive } from 'vue'
import { api, errorText, LOCAL, onSyncFailed, onSyncFinished } from '../api'
import { uiSettings } from './settings'
import type { LocalNode, SyncReport, UserInfo } from '../api'

export type View = 'notes' | 'files' | 'map' | 'dashboard'

export interface Toast {
  key: number
  text: string
  error: boolean
  undo: (() => void) | null
}

export interface Notice {
  key: string
  text: string
  openId: string | null
}

export const appStore = reactive({
  user: null as UserInfo | null,
  serverUrl: '',
  local: false,
  offline: false,
  nodes: [] as LocalNode[],
  selectedId: null as string | null,
  syncing: false,
  paused: false,
  lastSyncAt: null as number | null,
  syncError: null as string | null,
  report: null as SyncReport | null,
  pending: 0,
  notices: [] as Notice[],
  toast: null as Toast | null,
  storagePrompt: false,
  settingsOpen: false,
  settingsTab: null as string | null,
  accountScreen: 'main',
  shareFor: null as string | null,
  transferOpen: false,
  view: 'notes' as View,
  storageBase: null as string | null,
})

export function isSessionError(text: string): boolean {
  return /server returned 401|session expired|not signed in/i.test(text)
}

export function isNetworkError(text: string): boolean {
  return /error sending request|network|connect|timed out|dns/i.test(text)
}

export async function loadNodes(): Promise<void> {
  try {
    const nodes = await api.listNodes()
    const pending = await api.pendingChanges()
    appStore.nodes = nodes
    appStore.pending = pending
    if (appStore.selectedId && !nodes.some((n) => n.id === appStore.selectedId)) appStore.selectedId = null
  } catch {
    // the list stays as it was
  }
}

export async function loadStorageBase(): Promise<void> {
  if (appStore.local) return
  try {
    appStore.storageBase = await api.storageBase()
  } catch {
    // null kept
  }
}

export function applyReport(report: SyncReport): void {
  appStore.report = report
  remapIds(report.replaced ?? [])
  appStore.lastSyncAt = Date.now()
  appStore.syncError = null
  appStore.offline = false
  void loadStorageBase()
}

function syncFailed(text: string): void {
  appStore.syncError = text
  appStore.offline = isNetworkError(text)
}

export async function runSync(): Promise<void> {
  if (appStore.syncing || !appStore.user || appStore.local) return
  appStore.syncing = true
  try {
    applyReport(await api.syncNow())
    await loadNodes()
  } catch (e) {
    syncFailed(errorText(e))
  } finally {
    appStore.syncing = false
    await loadNodes()
  }
}

let listening = false
export function listenSync(): void {
  if (listening) return
  listening = true
  onSyncFinished((report) => {
    applyReport(report)
    void loadNodes()
  }).catch(() => {})
  onSyncFailed((text) => {
    syncFailed(text)
    void loadNodes()
  }).catch(() => {})
}

export function openSettings(tab: string | null = null, screen = 'main'): void {
  appStore.settingsTab = tab
  appStore.accountScreen = screen
  appStore.settingsOpen = true
}

let toastTimer: ReturnType<typeof setTimeout> | null = null
let toastKey = 0

export function showToast(text: string, options: { error?: boolean; undo?: () => void } = {}): void {
  if (toastTimer) clearTimeout(toastTimer)
  const key = ++toastKey
  appStore.toast = { key, text, error: !!options.error, undo: options.undo ?? null }
  toastTimer = setTimeout(
    () => {
      if (appStore.toast?.key === key) appStore.toast = null
    },
    options.undo ? 8000 : 5000,
  )
}

export function hideToast(): void {
  appStore.toast = null
}

export function dismissNotice(key: string): void {
  appStore.notices = appStore.notices.filter((n) => n.key !== key)
}

/** Fills the session fields from what the host answered. */
export function startSession(user: UserInfo, serverUrl: string, offline: boolean): void {
  appStore.user = user
  appStore.serverUrl = serverUrl
  appStore.local = serverUrl === LOCAL
  appStore.offline = offline
}

/** The find-and-replace dialog. */
export const findReplace = reactive({ open: false, query: '', scopeId: null as string | null })
/** A non-empty value opens the move dialog. */
export const moveTarget = reactive({ id: null as string | null, ids: [] as string[] })

const replacedBy = new Map<string, string>()
const firstIdOf = new Map<string, string>()

/** The node's current id: follows replacements at most 8 steps, stopping at a missing or self link. */
export function resolveId(id: string): string {
  let current = id
  for (let step = 0; step < 8; step++) {
    const next = replacedBy.get(current)
    if (!next || next === current) break
    current = next
  }
  return current
}

/** The first id the node had: the identity of its open view, kept through a replacement. */
export function viewKey(id: string): string {
  return firstIdOf.get(id) ?? id
}

/** Records replaced ids from a sync report and moves the selection along. */
export function remapIds(pairs: ReadonlyArray<readonly [string, string]>): void {
  for (const [from, to] of pairs) {
    replacedBy.set(from, to)
    firstIdOf.set(to, firstIdOf.get(from) ?? from)
  }
  if (appStore.selectedId) appStore.selectedId = resolveId(appStore.selectedId)
}

export function nodeById(id: string | null | undefined): LocalNode | undefined {
  if (!id) return undefined
  const wanted = resolveId(id)
  return appStore.nodes.find((n) => n.id === wanted)
}

export function selectNode(id: string | null): void {
  appStore.selectedId = id ? resolveId(id) : null
  if (id) appStore.view = 'notes'
}

let syncTimer: ReturnType<typeof setTimeout> | null = null

/** One sync some time after the last local change, unless local, paused or manual. */
export function scheduleSync(delayMs = 5000): void {
  if (syncTimer) clearTimeout(syncTimer)
  syncTimer = null
  if (appStore.local || appStore.paused || uiSettings.syncEvery === 0) return
  syncTimer = setTimeout(() => {
    syncTimer = null
    void runSync()
  }, delayMs)
}
