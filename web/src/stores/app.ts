// The application store: who is signed in and where, the nodes, the sync state, the toast and
// which dialog is open. Views read it; the operations below change nodes through `api`, reload the
// list and ask for one sync a little after the last change. The nodes themselves are held by the
// indexed store in `./nodes`.
import { computed, markRaw, reactive, watch } from 'vue'
import { api, errorText, LOCAL, onSyncFailed, onSyncFinished, onSyncProgress, PLACEHOLDER_ORIGIN, ROLE, fileStorageInfo } from '../api'
import { bridgeInUse } from '../api/bridge'
import type { Account, LocalNode, NodeRole, SyncProgress, SyncReport, UserInfo } from '../api'
import { favMark, favoriteNodes as nodesOfIds, favoritesFromNodes, recentNotes as notesOfRecents, withFavMark } from '../lib/lists'
import {
  childOrderOf,
  childrenOfParent,
  hasShownChildren,
  nodeList,
  rowsOfRole,
  putRow,
  removeRow,
  replaceRows,
  tagTally,
  trackedRows,
  trackMarks,
  trackShape,
  untrackedList,
  untrackedRows,
} from './nodes'
import { counted, numberText, plural } from '../lib/plural'
import { byGender, quoted, roleWord } from '../lib/words'
import { errorMessage, failureText, readError, reportLineText } from '../lib/hostErrors'
import { confirm } from '../api/shell'
import {
  canPlace,
  colorIndex,
  countInside,
  hasColor,
  hasPlace,
  isPickable,
  isPinned,
  isViewOnly,
  joinTags,
  keepPickable,
  parseTags,
  rangeBetween,
  swapInOrder,
  toggleIn,
  toggleTargets,
  topLevelOnly,
  VIEW_ONLY_TEXT,
  withoutTag,
  withTag,
} from '../lib/rules'
import { notePaneHooks } from '../lib/notePaneHooks'
import { pendingText, relativeTime } from '../lib/time'
import {
  dropOlderFavorites,
  forgetRecents,
  recordRecent,
  remapSettingsIds,
  resetMode,
  setSharedFavorite,
  sharedFavoritesKey,
  stopSyncTimers,
  toggleOlderFavorite,
  uiSettings,
} from './settings'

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
  /** The name this computer had, offered back when the server's was kept. */
  rename?: { id: string; name: string }
}

export type PrintState = 'idle' | 'loading' | 'ready' | 'error'

export const appStore = reactive({
  user: null as UserInfo | null,
  serverUrl: '',
  local: false,
  offline: false,
  /** The whole list, for views that show all of it; the others ask `./nodes` for what they show. */
  get nodes(): readonly LocalNode[] {
    return nodeList()
  },
  set nodes(list: readonly LocalNode[]) {
    replaceRows(list)
  },
  selectedId: null as string | null,
  syncing: false,
  // New nodes of the running sync sent so far, while they go up.
  syncProgress: null as SyncProgress | null,
  paused: false,
  lastSyncAt: null as number | null,
  syncError: null as string | null,
  report: null as SyncReport | null,
  pending: 0,
  notices: [] as Notice[],
  toast: null as Toast | null,
  storagePrompt: false,
  /** The server ended the session: the sign-in card is filled in again and says why. */
  endedSession: null as { serverUrl: string; username: string } | null,
  transferOpen: false,
  transferScope: null as string | null,
  shareFor: null as string | null,
  printId: null as string | null,
  printState: 'idle' as PrintState,
  joinOpen: false,
  migrateOpen: false,
  settingsOpen: false,
  webBase: null as string | null,
  view: 'notes' as View,
  me: null as Account | null,
  avatarLocal: null as string | null,
  settingsTab: null as string | null,
  accountScreen: 'main',
  storageBase: null as string | null,
})

export const defaultNames: Readonly<Record<number, string>> = {
  [ROLE.workspace]: 'Новый воркспейс',
  [ROLE.category]: 'Новая категория',
  [ROLE.document]: 'Новая заметка',
}
const defaultName = (role: NodeRole) => defaultNames[role] ?? 'Новый узел'

/** The find-and-replace dialog. */
export const findReplace = reactive({ open: false, query: '', scopeId: null as string | null })
/** A non-empty value opens the move dialog. */
export const moveTarget = reactive({ id: null as string | null, ids: [] as string[] })
/** The tree's multi-selection. */
export const selection = reactive({ ids: [] as string[], anchor: null as string | null })
export const bulkConfirm = reactive({ confirm: false })
/** The tree row whose name is being edited. */
export const renaming = reactive({ id: null as string | null })
/** The tree's context menu. */
export const treeMenu = reactive({ id: null as string | null, x: 0, y: 0 })
/** Open or closed tree rows; a node not in it is open. */
export const expanded = reactive(new Map<string, boolean>())

export function isSessionError(text: string): boolean {
  return readError(text).kind === 'session'
}

/** The server could not be reached: a server that answered, even with a 500, is not offline. */
export function isNetworkError(text: string): boolean {
  return readError(text).kind === 'network'
}

// ---- derived values

/** The rows by id; a view is told only of the ids it looked up. */
export const nodeMap = computed(() => trackedRows)

export const profileKey = computed(() => appStore.serverUrl || LOCAL)

/** Sorted children by parent id, files left out; a node whose parent is not listed is top level (null). */
export const childrenOf = computed(() => {
  const sort = uiSettings.sort
  return { get: (parent: string | null) => childrenOfParent(parent, sort) }
})

export const filesWaiting = computed(() => !!appStore.report?.warnings.some((w) => w.startsWith('files waiting')))

/** Tags over the live non-file nodes, grouped without regard to case under the first form met. */
export const tagCounts = computed(() => tagTally())

export const needsRelogin = computed(() => !appStore.local && !appStore.offline && !!appStore.syncError && isSessionError(appStore.syncError))

/** The server says the account itself was deleted or disabled. */
export const accountGone = computed(() => !appStore.local && !!appStore.syncError && readError(appStore.syncError).kind === 'accountGone')

export interface SyncStatus {
  beacon: 'synced' | 'idle' | 'syncing' | 'error' | 'pending'
  label: string
  detail: string
}

/** "отправлено 1 200 из 5 000" */
export function progressText(p: SyncProgress): string {
  return `отправлено ${numberText(p.sent)} из ${numberText(p.total)}`
}

export const syncStatus = computed((): SyncStatus => {
  const s = appStore
  const pending = s.pending > 0 ? pendingText(s.pending) : ''
  const synced = s.lastSyncAt !== null ? `Синхронизировано ${relativeTime(s.lastSyncAt)}` : 'Ещё не синхронизировано'
  if (s.local) return { beacon: 'synced', label: 'Только на этом компьютере', detail: 'Локальное хранилище' }
  if (s.paused) return { beacon: 'idle', label: 'Синхронизация на паузе', detail: pending || 'Правки остаются на компьютере' }
  if (s.syncProgress) return { beacon: 'syncing', label: 'Синхронизация…', detail: progressText(s.syncProgress) }
  if (s.syncing) return { beacon: 'syncing', label: 'Синхронизация…', detail: pending || synced }
  if (s.offline) return { beacon: 'idle', label: 'Нет связи с сервером', detail: pending || 'Работаете офлайн' }
  if (accountGone.value)
    return {
      beacon: 'error',
      label: 'Учётная запись удалена на сервере',
      detail: 'Заметки остались на этом компьютере: перенесите их в локальное хранилище или сохраните через «Экспорт»',
    }
  if (s.syncError && isSessionError(s.syncError))
    return { beacon: 'error', label: 'Сессия истекла', detail: 'Войдите заново: заметки на компьютере сохранятся' }
  if (s.syncError) return { beacon: 'error', label: 'Ошибка синхронизации', detail: errorMessage(s.syncError) }
  if (s.report?.errors.length) return { beacon: 'error', label: 'Сервер не принял часть заметок', detail: reportLineText(s.report.errors[0]) }
  if (pending) return { beacon: 'pending', label: pending[0].toUpperCase() + pending.slice(1), detail: synced }
  // Nothing has been sent yet, so "all synced" would be untrue.
  if (s.lastSyncAt === null) return { beacon: 'idle', label: 'Ещё не синхронизировано', detail: uiSettings.syncEvery === 0 ? 'вручную' : '' }
  return { beacon: 'synced', label: 'Всё синхронизировано', detail: uiSettings.syncEvery === 0 ? `${synced} · вручную` : synced }
})

/** Whether the node is the signed-in user's own (the local storage's all are): only then is the
 * favourite stamp in its metadata the user's. */
function isOwnNode(node: LocalNode): boolean {
  const own = appStore.me?.id || appStore.user?.id
  return !node.user_id || !own || node.user_id === own
}

const sharedFavoritesOf = computed(() => sharedFavoritesKey(profileKey.value, appStore.me?.id || appStore.user?.id || ''))

/** Favourites: the nodes' stamps while a session is open (for nodes others share, this user's own
 * marks in the settings), the stored list only while none is. */
export const favoriteIds = computed(() => {
  if (!appStore.serverUrl) return uiSettings.favorites[profileKey.value] ?? []
  trackMarks()
  return favoritesFromNodes(untrackedList(), isOwnNode, uiSettings.sharedFavorites[sharedFavoritesOf.value])
})
export const favoriteNodes = computed(() => nodesOfIds(favoriteIds.value, trackedRows))

export function isFavorite(id: string): boolean {
  return favoriteIds.value.includes(resolveId(id))
}

export const recentNotes = computed(() => notesOfRecents(uiSettings.recents[profileKey.value] ?? [], trackedRows, uiSettings.recentsLimit))

let moveAnswer: { shape: unknown; node: LocalNode; movable: boolean } | null = null

/** Whether the move dialog would offer the node any place. Only the tree's shape decides, so a
 * save of the note's text asks nothing of the whole list. */
export function canMove(node: LocalNode): boolean {
  const shape = trackShape()
  if (node.parent_id !== null && canPlace(untrackedRows(), node, null)) return true
  const same = (a: LocalNode, b: LocalNode) => a.id === b.id && a.parent_id === b.parent_id && a.role === b.role && a.shared_level === b.shared_level
  if (moveAnswer?.shape !== shape || !same(moveAnswer.node, node)) moveAnswer = { shape, node, movable: hasPlace(untrackedRows(), node, rowsOfRole) }
  return moveAnswer.movable
}

export function nodeById(id: string | null | undefined): LocalNode | undefined {
  if (!id) return undefined
  return nodeMap.value.get(resolveId(id))
}

// ---- replaced ids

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

/** Follows ids the server replaced: the settings' lists, the selection and every open row move along. */
export function remapIds(pairs: ReadonlyArray<readonly [string, string]>): void {
  const valid = pairs.filter(([from, to]) => from && to && from !== to)
  if (!valid.length) return
  for (const [from, to] of valid) {
    replacedBy.set(from, to)
    if (!firstIdOf.has(to)) firstIdOf.set(to, firstIdOf.get(from) ?? from)
  }
  remapSettingsIds(valid)
  const follow = (id: string | null) => (id === null ? null : resolveId(id))
  appStore.selectedId = follow(appStore.selectedId)
  renaming.id = follow(renaming.id)
  moveTarget.id = follow(moveTarget.id)
  moveTarget.ids = [...new Set(moveTarget.ids.map(resolveId))]
  selection.ids = [...new Set(selection.ids.map(resolveId))]
  selection.anchor = follow(selection.anchor)
  for (const [from] of valid) {
    const open = expanded.get(from)
    if (open === undefined) continue
    expanded.delete(from)
    expanded.set(resolveId(from), open)
  }
}

// ---- loading and syncing

let loadsStarted = 0
let loadsApplied = 0

/** Loads the whole list; `replaced` (old id, new id) pairs are followed in the same tick as the rows. */
export async function loadNodes(replaced: ReadonlyArray<readonly [string, string]> = []): Promise<void> {
  const load = ++loadsStarted
  const wanted = appStore.selectedId
  let nodes: LocalNode[]
  let pending: number
  let answered: LocalNode | null = null
  try {
    nodes = await api.listNodes()
    pending = await api.pendingChanges()
    if (wanted && !nodes.some((n) => n.id === wanted)) answered = await api.getNode(wanted).catch(() => null)
  } catch {
    remapIds(replaced)
    return // the list stays as it was
  }
  // An older answer that arrives after a newer one would bring back a stale list.
  if (load < loadsApplied) return remapIds(replaced)
  loadsApplied = load
  replaceRows(nodes)
  remapIds(replaced)
  appStore.pending = pending
  pruneSelection()
  const missing = wanted !== null && !nodes.some((n) => n.id === wanted)
  if (missing && appStore.selectedId === wanted) {
    if (answered && answered.id !== wanted && nodes.some((n) => n.id === answered.id)) remapIds([[wanted, answered.id]])
    else appStore.selectedId = null
  }
  void moveOlderFavorites()
}

/**
 * Puts a node this page has just written into the list in place of its row, without asking for
 * the whole list again (a note's save must not cost a reload of ten thousand nodes). A node the
 * list does not hold yet is left to a reload.
 */
export async function putListed(node: LocalNode): Promise<void> {
  if (!untrackedRows().has(node.id)) return loadNodes()
  // A load asked for before this write would bring back the row as it was.
  loadsApplied = ++loadsStarted
  putRow(listedRow(node))
  try {
    appStore.pending = await api.pendingChanges()
  } catch {
    // the count stays as it was
  }
}

/** The list holds no note texts: they are read when a note opens. */
const listedRow = (node: LocalNode): LocalNode => (node.role === ROLE.resource ? node : { ...node, content: null, content_compiled: null })

function pruneSelection(): void {
  const kept = keepPickable(untrackedRows(), selection.ids)
  if (kept.length !== selection.ids.length) selection.ids = kept
  if (selection.anchor !== null && !kept.includes(selection.anchor)) selection.anchor = kept[0] ?? null
}

export async function loadStorageBase(): Promise<void> {
  if (appStore.local) return
  try {
    appStore.storageBase = await api.storageBase()
  } catch {
    // null kept
  }
}

export async function loadWebBase(): Promise<void> {
  if (appStore.local) return
  try {
    appStore.webBase = await api.webBase()
  } catch {
    // null kept
  }
}

/** Remembers the account's display name for the lock screen; the account screens fill it in. */
let rememberName: (serverUrl: string, account: Account) => void = () => {}
export function setRememberName(hook: (serverUrl: string, account: Account) => void): void {
  rememberName = hook
}

export async function loadMe(): Promise<void> {
  if (appStore.local) return
  try {
    const me = await api.accountGet()
    appStore.me = me
    rememberName(appStore.serverUrl, me)
  } catch {
    // null kept
  }
}

export function conflictText(kind: string, name: string, role: number = ROLE.document, otherName?: string): string {
  const title = quoted(name)
  const { word } = roleWord(role)
  const Word = word[0].toUpperCase() + word.slice(1)
  if (kind === 'both_modified') return `${title} изменили и здесь, и на сервере. Осталась версия сервера, ваша сохранена копией.`
  if (kind === 'server_kept')
    return otherName
      ? `${title} изменили и здесь, и на сервере. Осталась версия сервера, на этом компьютере было имя ${quoted(otherName)}.`
      : `${title} изменили и здесь, и на сервере. Осталась версия сервера.`
  // A note keeps the wording users know; a folder's pronoun and participle follow its own word.
  if (kind === 'deleted_remotely')
    return role === ROLE.document
      ? `${title} удалили на сервере, но вы его правили. Заметка загружена на сервер заново.`
      : `${title} удалили на сервере, но вы ${byGender(role, 'его', 'её')} правили. ${Word} ${byGender(role, 'загружен', 'загружена')} на сервер заново.`
  if (kind === 'view_only') return `${title} открыта вам только для просмотра: правки не отправлены, они сохранены в заметке на верхнем уровне.`
  if (kind === 'access_lost')
    return `Доступ к ${title} закрыт: владелец прекратил общий доступ или удалил её. Ваши неотправленные правки сохранены в заметке на верхнем уровне.`
  return `Вы удалили ${title}, но на сервере ${byGender(role, 'его', 'её')} изменили. ${Word} ${byGender(role, 'восстановлен', 'восстановлена')}.`
}

// The host hands one sync's report twice, as the answer of `sync_now` and as "sync-finished":
// the reports met last are remembered, so that the second copy adds no notices. Reports with
// conflicts are never alike across syncs: each conflict copy has a new id.
const RECENT_REPORTS = 8
const recentReports: string[] = []

function seenBefore(report: SyncReport): boolean {
  if (!report.conflicts.length) return false
  const print = JSON.stringify([report.conflicts, report.replaced ?? [], report.pulled_updated, report.pushed_created])
  if (recentReports.includes(print)) return true
  recentReports.push(print)
  if (recentReports.length > RECENT_REPORTS) recentReports.shift()
  return false
}

export function applyReport(report: SyncReport): void {
  const at = Date.now()
  const known = new Set(appStore.notices.map((n) => n.key))
  const added: Notice[] = []
  // The copy is pushed in the same sync that made it, so it is known by the server's id.
  const replaced = new Map(report.replaced ?? [])
  if (!seenBefore(report))
    for (const c of report.conflicts) {
      const key = `${c.kind}:${c.node_id}:${report.pulled_updated}:${at}`
      if (known.has(key)) continue
      known.add(key)
      const copy = c.copy_id === null ? null : (replaced.get(c.copy_id) ?? c.copy_id)
      const notice: Notice = { key, text: conflictText(c.kind, c.name, nodeById(c.node_id)?.role, c.other_name), openId: copy }
      if (c.other_name) notice.rename = { id: c.node_id, name: c.other_name }
      added.push(notice)
    }
  if (added.length) appStore.notices = [...appStore.notices, ...added]
  appStore.report = report
  void loadStorageBase()
  void loadWebBase()
  // A run the session's end cut short did not sync everything: the status asks to sign in again.
  if (report.stopped_by) appStore.syncError = report.stopped_by
  else {
    appStore.lastSyncAt = at
    appStore.syncError = null
  }
  appStore.offline = false
}

function syncFailed(text: string): void {
  appStore.syncProgress = null
  // Another sync (the host's own, at start) is under way: its report is what counts.
  if (readError(text).kind === 'syncRunning') return
  appStore.syncError = text
  appStore.offline = isNetworkError(text)
}

async function reportArrived(report: SyncReport): Promise<void> {
  appStore.syncProgress = null
  applyReport(report)
  await applyChanges(report)
}

/** Past this many changed rows one list request costs less than fetching each. */
const FETCH_ROWS_MAX = 64

/**
 * Brings the list up to what a sync did. The report counts what was pulled without naming it, so
 * a pull reloads the whole list; a run that only pushed changed the rows this page holds as
 * unsent (and the ids it replaced), which are fetched alone. Nothing sent or pulled: no request.
 */
async function applyChanges(report: SyncReport): Promise<void> {
  const replaced = (report.replaced ?? []).filter(([from, to]) => from && to && from !== to)
  const pulled = report.pulled_new + report.pulled_updated + report.pulled_deleted
  if (pulled > 0 || report.conflicts.length || report.stopped_by) return loadNodes(replaced)
  const pushed = report.pushed_created + report.pushed_updated + report.pushed_deleted
  const ids = new Set<string>()
  if (pushed > 0) for (const node of untrackedRows().values()) if (node.dirty || node.base_ts === null) ids.add(node.id)
  // More sent than this page holds unsent: rows it never listed (or a deletion) went too.
  if (pushed > ids.size) return loadNodes(replaced)
  for (const [from, to] of replaced) ids.add(from).add(to)
  if (ids.size > FETCH_ROWS_MAX) return loadNodes(replaced)
  const load = ++loadsStarted
  let fetched: [string, LocalNode | null][]
  let pending: number
  try {
    fetched = await Promise.all([...ids].map(async (id) => [id, await api.getNode(id)] as [string, LocalNode | null]))
    pending = await api.pendingChanges()
  } catch {
    return loadNodes(replaced)
  }
  // A newer load holds the rows already; the ids still move on.
  if (load < loadsApplied) return remapIds(replaced)
  loadsApplied = load
  for (const [id, node] of fetched) {
    // The host answers a replaced id with the node under its new one.
    if (node?.id !== id) removeRow(id)
    if (node) putRow(listedRow(node))
  }
  // In the same tick as the rows: a view that names the old id must never find nothing between.
  remapIds(replaced)
  appStore.pending = pending
  if (fetched.some(([, node]) => !node)) pruneSelection()
}

let runningSync: Promise<void> | null = null
// The host tells a sync's outcome as an event as well as the answer of `sync_now`. While the page's
// own call runs, the event waits: the answer counts, or, when the call failed because the host's
// own sync held the way, the report of that one.
let ownCall = false
let heardDuringCall: SyncReport | null = null
/** The report the page's call answered, whose event may still come after it. */
let echoAwaited: string | null = null
const printOf = (report: SyncReport) => JSON.stringify(report)

/** One sync, unless one runs already (then nothing more happens), or local or paused. */
export function runSync(): Promise<void> {
  if (appStore.syncing || !appStore.user || appStore.paused || appStore.local) return Promise.resolve()
  appStore.syncing = true
  const run = syncOnce().finally(() => {
    if (runningSync === run) runningSync = null
  })
  runningSync = run
  return run
}

async function syncOnce(): Promise<void> {
  ownCall = true
  heardDuringCall = null
  echoAwaited = null
  let report: SyncReport | null = null
  let failure: string | null = null
  for (;;) {
    try {
      report = await api.syncNow()
    } catch (e) {
      failure = errorText(e)
    }
    // The host's own sync holds the way: this page still syncs, as the status says, and runs
    // its own once that one has ended, unless that one's report came meanwhile.
    if (report || heardDuringCall || readError(failure ?? '').kind !== 'syncRunning') break
    await hostSyncEnded()
    // Told of that run, signed out or paused meanwhile: nothing more to ask for.
    if (heardDuringCall || !appStore.user || appStore.paused || appStore.local) break
    failure = null
  }
  const heard = heardDuringCall
  ownCall = false
  heardDuringCall = null
  try {
    if (report) {
      if (!heard) echoAwaited = printOf(report)
      await reportArrived(report)
    } else if (heard) {
      await reportArrived(heard)
    } else {
      syncFailed(failure ?? '')
      // A run that failed half-way may still have sent some rows.
      await loadNodes()
    }
  } finally {
    appStore.syncing = false
  }
}

/** The host tells of no sync it starts, only of its end: a page that waits on one asks again. */
const HOST_SYNC_RETRY_MS = 2000
let hostSyncWaiter: (() => void) | null = null
function hostSyncEnded(): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(wake, HOST_SYNC_RETRY_MS)
    function wake() {
      clearTimeout(timer)
      if (hostSyncWaiter === wake) hostSyncWaiter = null
      done()
    }
    hostSyncWaiter = wake
  })
}

function syncEventArrived(report: SyncReport): void {
  if (ownCall) {
    heardDuringCall = report
    hostSyncWaiter?.()
    return
  }
  const print = printOf(report)
  const echo = echoAwaited === print
  echoAwaited = null
  if (!echo) void reportArrived(report)
}

/** A sync that starts after this call: one already running may have asked the server too early. */
export async function syncAfterRunning(): Promise<void> {
  while (runningSync) await runningSync
  await runSync()
}

let syncTimer: ReturnType<typeof setTimeout> | null = null

function cancelSyncTimer(): void {
  if (syncTimer) clearTimeout(syncTimer)
  syncTimer = null
}

/** One sync some time after the last local change, unless local, paused or manual. */
export function scheduleSync(delayMs = 5000): void {
  cancelSyncTimer()
  if (appStore.local || appStore.paused || uiSettings.syncEvery === 0) return
  syncTimer = setTimeout(() => {
    syncTimer = null
    void runSync()
  }, delayMs)
}

/** The host is told first; only then the page shows the new state. */
export async function setPaused(paused: boolean): Promise<void> {
  try {
    await api.setSyncPaused(paused)
  } catch (e) {
    showToast(errorMessage(e), { error: true })
    return
  }
  appStore.paused = paused
  if (paused) cancelSyncTimer()
  else void runSync()
}

let listeningTo: unknown = null
export function listenSync(): void {
  // Once per bridge: a stand-in put in place of the host's sends its own events.
  if (listeningTo === bridgeInUse()) return
  listeningTo = bridgeInUse()
  onSyncFinished(syncEventArrived).catch(() => {})
  onSyncProgress((progress) => {
    // The last step is followed by the report, which clears it.
    appStore.syncProgress = progress.total > 0 ? progress : null
  }).catch(() => {})
  onSyncFailed((text) => {
    // The page's own call hears the same failure as its answer; one that waits on the host's own
    // sync asks again.
    if (ownCall) {
      hostSyncWaiter?.()
      return
    }
    syncFailed(text)
    void loadNodes()
  }).catch(() => {})
}

// ---- screens and dialogs

export function selectNode(id: string | null): void {
  const next = id ? resolveId(id) : null
  const changed = next !== appStore.selectedId
  const node = nodeById(next)
  if (changed && node?.role === ROLE.document) resetMode()
  appStore.selectedId = next
  if (next) appStore.view = 'notes'
  if (changed && next && node?.role === ROLE.document && uiSettings.recentsShow) recordRecent(profileKey.value, next)
}

export function showFiles(): void {
  appStore.view = 'files'
}

export function showMap(): void {
  appStore.view = 'map'
}

export function showDashboard(): void {
  appStore.view = 'dashboard'
}

export function openSettings(tab: string | null = null, screen = 'main'): void {
  appStore.settingsTab = tab
  appStore.accountScreen = screen
  appStore.settingsOpen = true
}

export function openTransfer(scope: string | null = null): void {
  appStore.transferScope = scope
  appStore.transferOpen = true
}

export function openShare(id: string): void {
  if (appStore.local) return
  appStore.shareFor = id
}

export function isExpanded(id: string): boolean {
  return expanded.get(id) !== false
}

/** Opens the node and every ancestor in the tree. */
export function revealNode(id: string): void {
  const map = nodeMap.value
  const seen = new Set<string>()
  let current: string | null = resolveId(id)
  while (current !== null && !seen.has(current)) {
    seen.add(current)
    expanded.set(current, true)
    current = map.get(current)?.parent_id ?? null
  }
}

/** The public address of a file: storage address, owner id, "/", stored name; null when one is missing. */
export function publicUrl(file: LocalNode): string | null {
  const { stored } = fileStorageInfo(file)
  if (!appStore.storageBase || !file.user_id || !stored) return null
  return `${appStore.storageBase}${file.user_id}/${stored}`
}

export function placeholderUrl(id: string): string {
  return PLACEHOLDER_ORIGIN + id
}

// ---- toasts and notices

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

/** A download or an upload that needs the file storage's address brings up its form. */
export function askStorageIfNeeded(e: unknown): void {
  const kind = readError(e).kind
  if (kind === 'storageNotSet' || kind === 'storageAddress') appStore.storagePrompt = true
}

export function hideToast(): void {
  appStore.toast = null
}

export function dismissNotice(key: string): void {
  appStore.notices = appStore.notices.filter((n) => n.key !== key)
}

const failed = (e: unknown) => showToast(errorMessage(e), { error: true })

/** A node the user may only read is left as it is, and the user is told why. */
export function refusedAsViewOnly(node: LocalNode | null | undefined): boolean {
  if (!isViewOnly(node)) return false
  showToast(VIEW_ONLY_TEXT, { error: true })
  return true
}

// ---- sessions

/** Fills the session fields from what the host answered. */
export function startSession(user: UserInfo, serverUrl: string, offline: boolean): void {
  appStore.user = user
  appStore.serverUrl = serverUrl
  appStore.local = serverUrl === LOCAL
  appStore.offline = offline
}

export function resetSession(): void {
  clearSelection()
  cancelSyncTimer()
  olderFavoritesTried = false
  recentReports.length = 0
  // Replacements belong to the list they came with; another session's ids start from themselves.
  replacedBy.clear()
  firstIdOf.clear()
  fresh = null
  for (const timer of freshLeft.values()) clearTimeout(timer)
  freshLeft.clear()
  appStore.user = null
  appStore.me = null
  appStore.avatarLocal = null
  appStore.selectedId = null
  appStore.report = null
  replaceRows([])
  appStore.notices = []
  appStore.view = 'notes'
  appStore.syncError = null
  appStore.syncProgress = null
  appStore.pending = 0
  appStore.local = false
}

/** «2 изменения ещё не отправлены на сервер. Они останутся на этом компьютере и уйдут при следующем входе. Выйти?» */
export function unsentText(n: number): string {
  const one = n === 1
  const changes = plural(n, 'изменение', 'изменения', 'изменений')
  const sent = plural(n, 'отправлено', 'отправлены', 'отправлено')
  const stay = one ? 'Оно останется на этом компьютере и уйдёт' : 'Они останутся на этом компьютере и уйдут'
  return `${numberText(n)} ${changes} ещё не ${sent} на сервер. ${stay} при следующем входе. Выйти?`
}

/** The user's own «Выйти»: changes not yet on the server are named first, and the user chooses. */
export async function requestSignOut(): Promise<void> {
  await notePaneHooks.flushPendingSave()
  if (!appStore.local) {
    try {
      appStore.pending = await api.pendingChanges()
    } catch {
      // the count stays as it was
    }
    if (appStore.pending > 0 && !(await confirm(unsentText(appStore.pending), 'Выйти', 'Остаться', { title: 'Выход', kind: 'warning' }))) return
  }
  await signOut()
}

/** After the server ended the session: the sign-in card comes back filled in, saying why. */
export async function signInAgain(): Promise<void> {
  if (appStore.user && !appStore.local) appStore.endedSession = { serverUrl: appStore.serverUrl, username: appStore.user.username }
  await signOut()
}

export async function signOut(): Promise<void> {
  // The note's last words go into the database before the session closes it.
  await notePaneHooks.flushPendingSave()
  stopSyncTimers()
  if (uiSettings.recentsClear) forgetRecents(profileKey.value)
  try {
    await api.logout()
  } catch (e) {
    failed(e)
  }
  resetSession()
}

// ---- creating, and dropping a new note left untouched

let fresh: string | null = null
let freshCheck: ReturnType<typeof setTimeout> | null = null
const FRESH_CHECK_MS = 800
// A new note that another new note replaced as the fresh one: checked once its wait is over.
const freshLeft = new Map<string, ReturnType<typeof setTimeout>>()

function dropSoon(id: string): void {
  clearTimeout(freshLeft.get(id))
  freshLeft.set(
    id,
    setTimeout(() => {
      freshLeft.delete(id)
      const open = appStore.view === 'notes' && !!appStore.selectedId && resolveId(appStore.selectedId) === resolveId(id)
      if (!open) void dropIfUntouched(id)
    }, FRESH_CHECK_MS),
  )
}

function parentForNew(role: NodeRole): string | null {
  const selected = nodeById(appStore.selectedId)
  if (!selected) return null
  if (role === ROLE.workspace) return selected.role === ROLE.team ? selected.id : null
  return selected.role === ROLE.document ? selected.parent_id : selected.id
}

/** Creates a node with its default name and opens it; with no parent given it follows the selection. */
export async function createAndOpen(role: NodeRole, parentId?: string | null): Promise<LocalNode | null> {
  const parent = parentId === undefined ? parentForNew(role) : parentId
  if (refusedAsViewOnly(nodeById(parent))) return null
  const note = role === ROLE.document
  let node: LocalNode
  try {
    node = await api.createNode({
      name: defaultName(role),
      parent_id: parent,
      role,
      ...(note ? { content: '', content_compiled: '' } : {}),
    })
  } catch (e) {
    failed(e)
    return null
  }
  uiSettings.query = ''
  await loadNodes()
  uiSettings.focusTitle = true
  if (note) {
    if (fresh !== null && fresh !== node.id) dropSoon(fresh)
    fresh = node.id
  }
  // A new node inside a closed folder would be selected out of sight.
  if (parent !== null) revealNode(parent)
  selectNode(node.id)
  if (!note) scheduleSync()
  return node
}

const onFresh = () => fresh !== null && appStore.view === 'notes' && !!appStore.selectedId && resolveId(appStore.selectedId) === resolveId(fresh)

async function dropIfUntouched(id: string): Promise<void> {
  try {
    const node = await api.getNode(resolveId(id))
    if (!node || node.deleted || node.role !== ROLE.document) return
    const blank = (text: string | null) => !(text ?? '').trim()
    if (node.name.trim() !== defaultName(ROLE.document) || !blank(node.content) || !blank(node.tags) || !blank(node.description)) return
    await api.deleteNode(node.id)
    await loadNodes()
  } catch {
    // a note that cannot be checked stays
  }
}

watch(
  () => [appStore.selectedId, appStore.view],
  () => {
    if (fresh === null || onFresh()) return
    if (freshCheck) clearTimeout(freshCheck)
    freshCheck = setTimeout(() => {
      freshCheck = null
      if (fresh === null || onFresh()) return
      const id = fresh
      fresh = null
      void dropIfUntouched(id)
    }, FRESH_CHECK_MS)
  },
  { flush: 'sync' },
)

// ---- node actions

async function changed(): Promise<void> {
  await loadNodes()
  scheduleSync()
}

/** Runs one change of a single node: on success the list is reloaded and a sync asked for; a
 * failure shows its text and leaves the list as it was. */
async function act(call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call()
  } catch (e) {
    failed(e)
    return false
  }
  await changed()
  return true
}

export async function renameNode(id: string, text: string): Promise<void> {
  const node = nodeById(id)
  const name = [...text.trim()].slice(0, 50).join('')
  if (!node || !name || name === node.name || refusedAsViewOnly(node)) return
  await act(() => api.updateNode(node.id, { name }))
}

export async function setColor(id: string, index: number): Promise<void> {
  const node = nodeById(id)
  const color = colorIndex(index)
  if (!node || color === (hasColor(node) ? node.color : -1) || refusedAsViewOnly(node)) return
  await act(() => api.updateNode(node.id, { color }))
}

export async function togglePin(id: string): Promise<void> {
  const node = nodeById(id)
  if (node && !refusedAsViewOnly(node)) await act(() => api.setOrder(node.id, isPinned(node) ? null : -1))
}

function siblingsOf(node: LocalNode): readonly LocalNode[] {
  const parent = node.parent_id !== null && nodeMap.value.has(node.parent_id) ? node.parent_id : null
  return childrenOf.value.get(parent) ?? []
}

export async function moveInOrder(id: string, step: number): Promise<void> {
  const node = nodeById(id)
  if (!node || uiSettings.sort !== 'manual' || refusedAsViewOnly(node)) return
  const order = swapInOrder(siblingsOf(node), node.id, step)
  if (order) await act(() => api.reorderNodes(order))
}

export async function deleteOne(id: string): Promise<void> {
  const node = nodeById(id)
  if (node && !refusedAsViewOnly(node) && (await act(() => api.deleteNode(node.id))))
    showToast(`${quoted(node.name)} ${byGender(node.role, 'удалён', 'удалена')}.`)
}

/** A failure is the caller's to show. */
export async function setTags(id: string, tags: readonly string[]): Promise<void> {
  await api.updateNode(resolveId(id), { tags: joinTags(tags) })
  await changed()
}

const moveError = (text: string) => failureText('Не удалось переместить', text)
const placeText = (target: LocalNode | null | undefined) => (target ? quoted(target.name) : 'верхний уровень')
const intoText = (target: LocalNode | null | undefined) => (target ? `в ${quoted(target.name)}` : 'на верхний уровень')

export async function moveOne(id: string, parentId: string | null, withUndo = true): Promise<void> {
  const node = nodeById(id)
  const target = parentId === null ? null : nodeById(parentId)
  if (refusedAsViewOnly(node) || refusedAsViewOnly(target)) return
  if (!node || target === undefined || !canPlace(untrackedRows(), node, target)) return
  const from = node.parent_id
  try {
    await api.moveNode(node.id, target?.id ?? null)
  } catch (e) {
    showToast(moveError(errorText(e)), { error: true })
    return
  }
  await changed()
  if (target) revealNode(target.id)
  revealNode(node.id)
  if (withUndo)
    showToast(`${quoted(node.name)} ${byGender(node.role, 'перемещён', 'перемещена')} ${intoText(target)}`, {
      undo: () => {
        hideToast()
        void moveOne(node.id, from, false)
      },
    })
}

export async function renameTagEverywhere(from: string, to: string): Promise<void> {
  const name = to.trim().replace(/^#+/, '').trim()
  if (!name || name === from) return
  const key = name.toLowerCase()
  const merge = tagCounts.value.some((t) => t.tag !== from && t.tag.toLowerCase() === key)
  let report
  try {
    report = await api.renameTag(from, name)
  } catch (e) {
    return failed(e)
  }
  const result = report.name || name
  uiSettings.tagFilter = [...new Set(uiSettings.tagFilter.map((t) => (t === from ? result : t)))]
  await changed()
  const n = report.changed
  let text = `${merge ? 'Объединено' : 'Переименовано'}: «${from}» → «${result}» в ${counted(n, 'заметке', 'заметках', 'заметках')}.`
  if (report.too_long > 0) text += ` ${report.too_long} не изменено: тегов стало бы слишком много.`
  const undo =
    !merge && n > 0
      ? () => {
          hideToast()
          void api
            .renameTag(result, from)
            .then(() => {
              uiSettings.tagFilter = uiSettings.tagFilter.map((t) => (t === result ? from : t))
              return changed()
            })
            .catch(failed)
        }
      : undefined
  showToast(text, { error: report.too_long > 0, undo })
}

export async function removeTagEverywhere(tag: string): Promise<void> {
  let report
  try {
    report = await api.deleteTag(tag)
  } catch (e) {
    return failed(e)
  }
  uiSettings.tagFilter = uiSettings.tagFilter.filter((t) => t !== tag)
  await changed()
  const n = report.changed
  showToast(`Тег «${tag}» удалён из ${counted(n, 'заметки', 'заметок', 'заметок')}.`)
}

// ---- favourites

let favoriteQueue: Promise<void> = Promise.resolve()

/** Queues one batch of favourite stamps: node i of the batch gets the mark base + i. */
function stampFavorites(ids: readonly string[], on: boolean, base = Date.now()): Promise<void> {
  const batch = async () => {
    let wrote = false
    for (const [i, id] of ids.entries()) {
      const node = nodeById(id)
      if (!node) continue
      const marked = isOwnNode(node) ? favMark(node.metadata) !== null : uiSettings.sharedFavorites[sharedFavoritesOf.value]?.[node.id] !== undefined
      if (marked === on) continue
      // Another user's node: the mark stays with this user, and a reader who may only view stars it too.
      if (!isOwnNode(node)) {
        setSharedFavorite(sharedFavoritesOf.value, node.id, on ? base + i : null)
        continue
      }
      try {
        await api.updateNode(node.id, { metadata: withFavMark(node.metadata, on ? base + i : null) })
        wrote = true
      } catch (e) {
        failed(e)
        continue
      }
      await loadNodes()
    }
    if (wrote) scheduleSync()
  }
  favoriteQueue = favoriteQueue.then(batch, batch)
  return favoriteQueue
}

export function toggleFavorite(id: string): Promise<void> {
  const wanted = !isFavorite(id)
  if (appStore.serverUrl) return stampFavorites([id], wanted)
  toggleOlderFavorite(profileKey.value, resolveId(id))
  return Promise.resolve()
}

let olderFavoritesTried = false

/** Turns a favourites list left in the settings by earlier versions into stamps on the nodes. An id
 * leaves the list only once its stamp is written; one that failed stays for the next session. */
function moveOlderFavorites(): Promise<void> {
  const key = profileKey.value
  if (olderFavoritesTried || !appStore.serverUrl || !untrackedRows().size || !uiSettings.favorites[key]?.length) return favoriteQueue
  olderFavoritesTried = true
  const list = [...uiSettings.favorites[key]]
  const base = Date.now() - list.length
  const batch = async () => {
    for (const [i, id] of list.entries()) {
      const node = nodeById(id)
      if (node && !isOwnNode(node)) {
        if (uiSettings.sharedFavorites[sharedFavoritesOf.value]?.[node.id] === undefined) setSharedFavorite(sharedFavoritesOf.value, node.id, base + i)
      } else if (node && favMark(node.metadata) === null) {
        try {
          await api.updateNode(node.id, { metadata: withFavMark(node.metadata, base + i) })
        } catch {
          continue
        }
      }
      dropOlderFavorites(key, [id])
      if (node) await loadNodes()
    }
    scheduleSync()
  }
  favoriteQueue = favoriteQueue.then(batch, batch)
  return favoriteQueue
}

/** Waits for the favourite stamps queued so far. */
export function favoritesSettled(): Promise<void> {
  return favoriteQueue
}

// ---- the multi-selection

export const hasSelection = computed(() => selection.ids.length > 1)
export const pickedRoots = computed(() => topLevelOnly(trackedRows, selection.ids))
export const pickedDescendants = computed(() => (pickedRoots.value.length ? countInside(appStore.nodes, pickedRoots.value) : 0))

/** One row of the tree as shown, with the ids of its siblings just above and below it. */
export interface TreeRow {
  node: LocalNode
  depth: number
  hasChildren: boolean
  above: string | null
  below: string | null
}

/** The rows of the tree as shown, depth first into open nodes only. Held flat, without an object
 * per row: at tens of thousands of rows those objects were most of the garbage of each change. */
export interface TreeRows {
  readonly length: number
  /** The row at an index, the same object for as long as the tree keeps its shape. */
  row(index: number): TreeRow
  indexOf(id: string): number | undefined
  ids(): string[]
}

export const visibleRows = computed<TreeRows>(() => {
  const sort = uiSettings.sort
  const nodes: LocalNode[] = []
  const depths: number[] = []
  // Each row's siblings and its place among them, for its neighbours' ids.
  const groups: (readonly LocalNode[])[] = []
  const places: number[] = []
  const branches: boolean[] = []
  const seen = new Set<string>()
  // Whether a row has children changes only with the shape: leaves are not tracked one by one.
  trackShape()
  // The rows hold the nodes as the walk met them; each row reads its node's fields itself.
  const walk = (parent: string | null, depth: number) => {
    const list = childOrderOf(parent, sort)
    for (let i = 0; i < list.length; i++) {
      const node = list[i]
      if (seen.has(node.id)) continue
      seen.add(node.id)
      const hasChildren = hasShownChildren(node.id)
      nodes.push(node)
      depths.push(depth)
      groups.push(list)
      places.push(i)
      branches.push(hasChildren)
      if (hasChildren && isExpanded(node.id)) walk(node.id, depth + 1)
    }
  }
  walk(null, 0)
  const made = new Map<number, TreeRow>()
  const found = new Map<string, number | undefined>()
  return markRaw({
    length: nodes.length,
    row(index: number): TreeRow {
      let row = made.get(index)
      if (!row) {
        const group = groups[index]
        const at = places[index]
        row = { node: nodes[index], depth: depths[index], hasChildren: branches[index], above: group[at - 1]?.id ?? null, below: group[at + 1]?.id ?? null }
        made.set(index, row)
      }
      return row
    },
    indexOf(id: string): number | undefined {
      if (!found.has(id)) {
        const at = nodes.findIndex((n) => n.id === id)
        found.set(id, at < 0 ? undefined : at)
      }
      return found.get(id)
    },
    ids: () => nodes.map((n) => n.id),
  })
})

export function visibleOrder(): string[] {
  return visibleRows.value.ids()
}

export function togglePick(id: string): void {
  const target = resolveId(id)
  if (!isPickable(nodeById(target))) return
  let ids = selection.ids
  const selected = appStore.selectedId
  if (!ids.length && selected && selected !== target && isPickable(nodeById(selected))) ids = [selected]
  selection.ids = toggleIn(ids, target)
  selection.anchor = target
}

export function pickRange(id: string): void {
  const target = resolveId(id)
  const anchor = selection.anchor ?? appStore.selectedId ?? target
  selection.anchor = anchor
  selection.ids = keepPickable(untrackedRows(), rangeBetween(visibleOrder(), anchor, target))
}

export function clearSelection(): void {
  selection.ids = []
  selection.anchor = null
  bulkConfirm.confirm = false
}

const pickedNodes = () => keepPickable(untrackedRows(), selection.ids).map((id) => untrackedRows().get(id)!)

export function moveSelection(): void {
  const roots = pickedRoots.value
  if (!roots.length) return
  moveTarget.id = roots[0]
  moveTarget.ids = roots
}

async function afterMany(targetId: string | null = null): Promise<void> {
  await loadNodes()
  if (targetId) revealNode(targetId)
  scheduleSync()
  clearSelection()
}

export async function moveMany(ids: readonly string[], parentId: string | null): Promise<void> {
  const roots = topLevelOnly(untrackedRows(), ids.map(resolveId))
  const target = parentId === null ? null : nodeById(parentId)
  const allowed = target === undefined ? [] : roots.filter((id) => canPlace(untrackedRows(), untrackedRows().get(id)!, target))
  if (!allowed.length) {
    showToast('Сюда ничего из выбранного не переместить', { error: true })
    return
  }
  const moved: { id: string; from: string | null }[] = []
  let lastError = ''
  for (const id of allowed) {
    const from = nodeMap.value.get(id)?.parent_id ?? null
    try {
      await api.moveNode(id, target?.id ?? null)
      moved.push({ id, from })
    } catch (e) {
      lastError = errorText(e)
    }
  }
  await afterMany(target?.id ?? null)
  if (!moved.length) {
    showToast(moveError(lastError), { error: true })
    return
  }
  const count = moved.length < roots.length ? `${moved.length} из ${roots.length}` : `${moved.length}`
  showToast(`Перемещено: ${count} → ${placeText(target)}`, {
    undo: async () => {
      for (const { id, from } of moved) await api.moveNode(resolveId(id), from === null ? null : resolveId(from)).catch(() => {})
      await loadNodes()
      scheduleSync()
      hideToast()
    },
  })
}

export async function deleteMany(ids: readonly string[]): Promise<void> {
  const roots = topLevelOnly(untrackedRows(), ids.map(resolveId))
  let deleted = 0
  let lastError = ''
  for (const id of roots) {
    if (isViewOnly(nodeMap.value.get(id))) {
      lastError = VIEW_ONLY_TEXT
      continue
    }
    try {
      await api.deleteNode(id)
      deleted++
    } catch (e) {
      lastError = errorText(e)
    }
  }
  await afterMany()
  if (lastError)
    showToast(deleted ? failureText(`Удалено ${numberText(deleted)} из ${numberText(roots.length)}`, lastError) : errorMessage(lastError), { error: true })
  else showToast(`Удалено: ${counted(deleted, 'элемент', 'элемента', 'элементов')}.`)
}

export async function tagSelection(tag: string, add: boolean): Promise<void> {
  let wrote = false
  for (const node of pickedNodes()) {
    const tags = parseTags(node.tags)
    const next = add ? withTag(tags, tag) : withoutTag(tags, tag)
    if (!next) continue
    try {
      await api.updateNode(node.id, { tags: joinTags(next) })
      wrote = true
    } catch (e) {
      failed(e)
      break
    }
  }
  await loadNodes()
  if (wrote) scheduleSync()
}

export async function colorSelection(index: number): Promise<void> {
  const color = colorIndex(index)
  let wrote = false
  for (const node of pickedNodes()) {
    if ((hasColor(node) ? node.color : -1) === color) continue
    try {
      await api.updateNode(node.id, { color })
      wrote = true
    } catch (e) {
      failed(e)
      break
    }
  }
  await loadNodes()
  if (wrote) scheduleSync()
}

export async function favoriteSelection(): Promise<void> {
  const { on, targets } = toggleTargets(
    pickedNodes().map((n) => n.id),
    isFavorite,
  )
  if (appStore.serverUrl) return stampFavorites(targets, on)
  for (const id of targets) toggleOlderFavorite(profileKey.value, id)
}

export async function pinSelection(): Promise<void> {
  const nodes = pickedNodes()
  const { on, targets } = toggleTargets(nodes, isPinned)
  let wrote = false
  for (const node of targets) {
    if (refusedAsViewOnly(node)) break
    try {
      await api.setOrder(node.id, on ? -1 : null)
      wrote = true
    } catch (e) {
      failed(e)
      break
    }
  }
  await loadNodes()
  if (wrote) scheduleSync()
}
