// Following the settings groups both ways between this computer and the account's settings node:
// local changes go out 1.5 s after the last one, newer server entries come in with the node list,
// and a group never synced here goes out only after the user has answered the question about it.
import { errorMessage } from '../lib/hostErrors'
import { computed, reactive, watch, type WatchStopHandle } from 'vue'
import { api, ROLE } from '../api'
import { mergeSettingsGroups, platformLabel, serverSettingsGroups, settingsNodeOf, type SettingsEntry } from '../lib/settingsSync'
import { appStore, loadNodes, scheduleSync, showToast } from './app'
import { rowsOfRole } from './nodes'
import { applyGroup, readGroup, saveSettings, settingsGroups, uiSettings, type SettingsGroup } from './settings'

export const LOCAL_CHANGE_MS = 1500
export const GROUP_IDS = Object.keys(settingsGroups) as SettingsGroup[]

export const groupLabels: Readonly<Record<SettingsGroup, { label: string; title: string }>> = {
  look: { label: 'Оформление', title: 'тема, цвет акцента, шрифты, оформление кода' },
  notes: { label: 'Заметки и дерево', title: 'оглавление, живой просмотр, сортировка, вид папок, календарь' },
  recents: { label: 'Недавние и файлы', title: 'список «Недавние», вид и сортировка файлов' },
  widths: { label: 'Ширина заметок', title: 'ширина текста в каждой заметке' },
}

export type SettingsAnswer = 'server' | 'here' | 'cancel'

/** The open question, if any: which groups, who wrote the newest of them and when. */
export const settingsAsk = reactive({ open: false, groups: [] as SettingsGroup[], whole: false, by: '', at: 0 })

const computer = reactive({ label: platformLabel(typeof navigator === 'undefined' ? '' : navigator.platform) })

/** The own account's id: the loaded account's, else the signed-in user's (known offline too). */
const ownId = computed(() => appStore.me?.id || appStore.user?.id || null)
export const settingsNode = computed(() => settingsNodeOf(rowsOfRole(ROLE.workspace), ownId.value))
export const serverGroups = computed(() => serverSettingsGroups(settingsNode.value?.metadata))

/** True when the sync may read or write: a server account with an address, switched on, with a node. */
export const settingsSyncActive = computed(() => !appStore.local && !!appStore.serverUrl && uiSettings.syncPrefs.on && settingsNode.value !== null)

const snapshotText = (group: SettingsGroup) => JSON.stringify(readGroup(group))

let named: Promise<void> | null = null
/** The host is asked for the computer's name once, at the first write: only entries carry it. */
function knowName(): Promise<void> {
  named ??= api
    .computerName()
    .then((name) => {
      if (typeof name === 'string' && name.trim()) computer.label = name.trim()
    })
    .catch(() => {})
  return named
}

let queue: Promise<void> = Promise.resolve()

export function pushSettingsGroups(groups: readonly SettingsGroup[]): Promise<void> {
  if (!groups.length) return queue
  const at = Date.now()
  const entries: Record<string, SettingsEntry> = {}
  const prefs = uiSettings.syncPrefs
  for (const group of groups) {
    const v = readGroup(group)
    entries[group] = { at, by: '', v }
    prefs.at[group] = at
    prefs.seen[group] = JSON.stringify(v)
  }
  saveSettings()
  // Each write builds on the metadata the previous one left in the node list.
  queue = queue.then(async () => {
    await knowName()
    const node = settingsNode.value
    if (!node) return
    for (const entry of Object.values(entries)) entry.by = computer.label
    try {
      await api.updateNode(node.id, { metadata: mergeSettingsGroups(node.metadata, entries) })
      await loadNodes()
      scheduleSync(5000)
    } catch (e) {
      showToast(errorMessage(e), { error: true })
    }
  })
  return queue
}

export function pullSettingsGroups(groups: readonly SettingsGroup[]): void {
  const server = serverGroups.value
  const prefs = uiSettings.syncPrefs
  for (const group of groups) {
    const entry = server[group]
    if (!entry) continue
    applyGroup(group, entry.v)
    prefs.at[group] = entry.at
    prefs.seen[group] = snapshotText(group)
  }
  saveSettings()
}

export function askSettingsGroups(groups: readonly SettingsGroup[], whole: boolean): void {
  const server = serverGroups.value
  const held = groups.map((g) => server[g]).filter((e): e is SettingsEntry => !!e)
  if (!held.length) {
    void pushSettingsGroups(groups)
    return
  }
  const newest = held.reduce((a, b) => (b.at > a.at ? b : a))
  Object.assign(settingsAsk, { open: true, groups: [...groups], whole, by: newest.by, at: newest.at })
}

export function answerSettingsAsk(answer: SettingsAnswer): void {
  const { groups, whole } = settingsAsk
  Object.assign(settingsAsk, { open: false, groups: [], whole: false })
  const prefs = uiSettings.syncPrefs
  if (answer === 'cancel') {
    if (whole) prefs.on = false
    else for (const g of groups) prefs.groups[g] = false
    saveSettings()
    return
  }
  const server = serverGroups.value
  const taken = answer === 'server' ? groups.filter((g) => server[g]) : []
  if (taken.length) pullSettingsGroups(taken)
  void pushSettingsGroups(groups.filter((g) => !taken.includes(g)))
}

const tickedGroups = () => GROUP_IDS.filter((g) => uiSettings.syncPrefs.groups[g])

export function setSettingsSync(on: boolean): void {
  uiSettings.syncPrefs.on = on
  saveSettings()
  if (on && settingsSyncActive.value) askSettingsGroups(tickedGroups(), true)
}

export function setSettingsGroup(group: SettingsGroup, on: boolean): void {
  uiSettings.syncPrefs.groups[group] = on
  saveSettings()
  if (on && settingsSyncActive.value) askSettingsGroups([group], false)
}

/** The newest server entry of any group, for the line under the switch. */
export const newestServerEntry = computed(() => {
  const all = Object.values(serverGroups.value)
  return all.length ? all.reduce((a, b) => (b.at > a.at ? b : a)) : null
})

function followServer(): void {
  if (!settingsSyncActive.value || settingsAsk.open) return
  const server = serverGroups.value
  const newer = tickedGroups().filter((g) => server[g] && server[g].at > uiSettings.syncPrefs.at[g])
  if (newer.length) pullSettingsGroups(newer)
}

let localTimer: ReturnType<typeof setTimeout> | null = null

function followLocal(): void {
  if (!settingsSyncActive.value || settingsAsk.open) return
  const prefs = uiSettings.syncPrefs
  const changed = tickedGroups().filter((g) => prefs.seen[g] !== '' && prefs.seen[g] !== snapshotText(g))
  void pushSettingsGroups(changed)
}

/** Starts following both ways; answers the stop. Called once by the always-mounted settings dialog. */
export function followSettings(): () => void {
  const stops: WatchStopHandle[] = [
    watch(settingsNode, followServer),
    watch(
      () => GROUP_IDS.map(snapshotText).join('\n'),
      () => {
        if (localTimer) clearTimeout(localTimer)
        localTimer = setTimeout(() => {
          localTimer = null
          followLocal()
        }, LOCAL_CHANGE_MS)
      },
    ),
  ]
  return () => {
    for (const stop of stops) stop()
    if (localTimer) clearTimeout(localTimer)
    localTimer = null
  }
}

/** The name entries are written under; for tests. */
export function computerLabel(): string {
  return computer.label
}
