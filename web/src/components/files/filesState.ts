// The state and the actions of the files view, apart from its markup so that tests drive them
// with the fake host and fake timers.
import { failureText } from '../../lib/hostErrors'
import { computed, reactive, watch } from 'vue'
import { allFiles, api, attachmentsFolder, errorText } from '../../api'
import type { FileHit, LocalNode, RenameItem } from '../../api'
import { openDialog } from '../../api/shell'
import { fileLinkMarkdown, openFileWithSystem, uploadFiles } from '../../editor/files'
import type { FileKind, FileUsage } from '../../lib/fileKinds'
import { viewerKind } from '../../lib/fileKinds'
import { chooseSort, fileFacts, groupFacts, matchesName, passesChip, rangeIds, renamePatch, searchKey, sortFacts, totalSize } from '../../lib/fileList'
import type { ChipId, FileFacts, FileGroup } from '../../lib/fileList'
import { counted } from '../../lib/plural'
import { appStore, hideToast, loadNodes, nodeMap, scheduleSync, showToast } from '../../stores/app'
import { saveSettings, uiSettings } from '../../stores/settings'
import type { FilesSort } from '../../stores/settings'
import { fileIndexState, runFileIndex, stopFileIndex } from './viewerParts'

export const SEARCH_DELAY = 180
export const USAGE_DELAY = 250
export const OPEN_DELAY = 240
export const SEARCH_LIMIT = 200

export const filesWord = (n: number) => counted(n, 'файл', 'файла', 'файлов')

export interface PlanDone {
  items: RenameItem[]
  alts: boolean
  files: number
  notes: number
}

export type FilesView = ReturnType<typeof createFilesView>

export function createFilesView() {
  const s = reactive({
    chip: 'all' as ChipId,
    kind: null as FileKind | null,
    query: '',
    selected: new Set<string>(),
    anchor: null as string | null,
    hovered: null as string | null,
    renamingId: null as string | null,
    draft: '',
    /** A file id, or "unused" for the bulk delete of the unused files. */
    confirming: null as string | null,
    bulkConfirm: false,
    previewId: null as string | null,
    busy: false,
    hits: [] as FileHit[],
    dropping: false,
    planIds: null as string[] | null,
    usage: {} as FileUsage,
  })

  const files = computed(() => allFiles(appStore.nodes))
  const facts = computed(() => fileFacts(files.value, s.usage, nodeMap.value))
  const key = computed(() => searchKey(s.query))
  const contentSearch = computed(() => s.query.trim().length >= 2)
  const hitById = computed(() => new Map(s.hits.map((h) => [h.id, h])))

  const sorted = computed(() => sortFacts(facts.value, uiSettings.filesSort, uiSettings.filesDir))

  /** Files passing the search, the kind and the chip: name matches in sort order, then content-only ones in hit order. */
  const shown = computed((): FileFacts[] => {
    const passes = (f: FileFacts) => (s.kind === null || f.kind === s.kind) && passesChip(f, s.chip)
    const byName = sorted.value.filter((f) => passes(f) && (!key.value || matchesName(f, key.value)))
    if (!contentSearch.value) return byName
    const named = new Set(byName.map((f) => f.file.id))
    const byId = new Map(facts.value.map((f) => [f.file.id, f]))
    const byContent: FileFacts[] = []
    for (const hit of s.hits) {
      const f = byId.get(hit.id)
      if (f && !named.has(hit.id) && passes(f)) {
        named.add(hit.id)
        byContent.push(f)
      }
    }
    return [...byName, ...byContent]
  })

  const listMode = computed(() => contentSearch.value && shown.value.length > 0)
  const groups = computed((): FileGroup[] => (listMode.value ? [] : groupFacts(shown.value, uiSettings.filesGroup)))
  /** The order the user sees, across groups. */
  const order = computed(() => (listMode.value ? shown.value : groups.value.flatMap((g) => g.items)))
  const orderIds = computed(() => order.value.map((f) => f.file.id))

  const selectedFacts = computed(() => order.value.filter((f) => s.selected.has(f.file.id)))
  const selectedSize = computed(() => totalSize(selectedFacts.value))
  const unusedFacts = computed(() => facts.value.filter((f) => !f.used))
  const attachments = computed(() => attachmentsFolder(appStore.nodes))
  const attachmentsName = computed(() => attachments.value?.name.trim() || 'Attachments')
  const toAttachments = computed(() => {
    const target = attachments.value
    return target ? selectedFacts.value.filter((f) => f.file.parent_id !== target.id) : []
  })
  const indexing = computed(() => {
    const st = fileIndexState.value
    return !!st && st.done + st.waiting < st.total
  })

  // ---- content search and the usage map

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  let usageTimer: ReturnType<typeof setTimeout> | null = null
  let openTimer: ReturnType<typeof setTimeout> | null = null
  let requests = 0

  async function searchContent(): Promise<void> {
    const request = ++requests
    try {
      const hits = await api.searchFileText(s.query.trim(), SEARCH_LIMIT)
      if (request === requests) s.hits = hits
    } catch {
      if (request === requests) s.hits = []
    }
  }

  function clearTimer(timer: ReturnType<typeof setTimeout> | null): null {
    if (timer) clearTimeout(timer)
    return null
  }

  const stops = [
    watch(
      () => s.query,
      () => {
        searchTimer = clearTimer(searchTimer)
        if (!contentSearch.value) {
          requests++
          s.hits = []
          return
        }
        runFileIndex()
        searchTimer = setTimeout(() => {
          searchTimer = null
          void searchContent()
        }, SEARCH_DELAY)
      },
    ),
    watch(
      () => fileIndexState.value?.done,
      () => {
        if (contentSearch.value) void searchContent()
      },
    ),
    watch(
      () => appStore.nodes,
      () => {
        runFileIndex()
        usageTimer = clearTimer(usageTimer)
        usageTimer = setTimeout(() => {
          usageTimer = null
          void loadUsage()
        }, USAGE_DELAY)
      },
    ),
    // Selected files that leave the shown list leave the selection.
    watch(orderIds, (ids) => {
      const kept = new Set(ids)
      for (const id of [...s.selected]) if (!kept.has(id)) s.selected.delete(id)
    }),
  ]

  async function loadUsage(): Promise<void> {
    try {
      s.usage = await api.fileUsage()
    } catch {
      // the old map stays
    }
  }

  function start(): void {
    runFileIndex()
    void loadUsage()
  }

  function dispose(): void {
    searchTimer = clearTimer(searchTimer)
    usageTimer = clearTimer(usageTimer)
    openTimer = clearTimer(openTimer)
    for (const stop of stops) stop()
    stopFileIndex()
  }

  // ---- settings

  function setSort(chosen: FilesSort): void {
    const next = chooseSort(uiSettings.filesSort, uiSettings.filesDir, chosen)
    uiSettings.filesSort = next.key
    uiSettings.filesDir = next.dir
    saveSettings()
  }

  function setSetting<K extends 'filesView' | 'filesGroup' | 'filesTile'>(name: K, value: (typeof uiSettings)[K]): void {
    uiSettings[name] = value
    saveSettings()
  }

  function resetFilters(): void {
    s.query = ''
    s.chip = 'all'
    s.kind = null
  }

  // ---- opening and renaming

  function open(f: FileFacts): void {
    if (viewerKind(f.file)) s.previewId = f.file.id
    else void openFileWithSystem(f.file)
  }

  function clickName(f: FileFacts): void {
    openTimer = clearTimer(openTimer)
    openTimer = setTimeout(() => {
      openTimer = null
      open(f)
    }, OPEN_DELAY)
  }

  function startRename(f: FileFacts): void {
    openTimer = clearTimer(openTimer)
    s.renamingId = f.file.id
    s.draft = f.title
  }

  function cancelRename(): void {
    s.renamingId = null
  }

  async function commitRename(): Promise<void> {
    const id = s.renamingId
    if (id === null) return
    s.renamingId = null
    const f = facts.value.find((x) => x.file.id === id)
    const patch = f ? renamePatch(s.draft, f.title) : null
    if (!patch) return
    try {
      await api.updateNode(id, patch)
    } catch (e) {
      showToast(failureText('Не удалось переименовать', e), { error: true })
      return
    }
    await loadNodes()
    scheduleSync()
  }

  const preview = computed(() => {
    const id = s.previewId
    const index = id === null ? -1 : orderIds.value.indexOf(id)
    if (index < 0) return null
    const f = order.value[index]
    return {
      facts: f,
      index,
      total: order.value.length,
      where: f.parent?.name ?? '',
      startAt: contentSearch.value ? (hitById.value.get(f.file.id) ?? null) : null,
    }
  })

  function step(by: number): void {
    const current = preview.value
    if (!current) return
    const next = order.value[current.index + by]
    if (next) s.previewId = next.file.id
  }

  /** Space: the hovered file, else the first selected, else the first shown. */
  function previewFromKeys(): void {
    const hovered = s.hovered !== null && orderIds.value.includes(s.hovered) ? s.hovered : null
    const first = hovered ?? selectedFacts.value[0]?.file.id ?? orderIds.value[0] ?? null
    if (first !== null) s.previewId = first
  }

  // ---- selection

  function toggle(id: string, shift: boolean): void {
    if (shift && s.anchor !== null) {
      for (const picked of rangeIds(orderIds.value, s.anchor, id)) s.selected.add(picked)
      return
    }
    if (s.selected.has(id)) s.selected.delete(id)
    else s.selected.add(id)
    s.anchor = id
  }

  /** A check box's click: the box then shows the selection, a Shift range included. */
  function pickFromBox(e: MouseEvent, id: string): void {
    toggle(id, e.shiftKey)
    if (e.target instanceof HTMLInputElement) e.target.checked = s.selected.has(id)
  }

  function selectMany(ids: readonly string[]): void {
    for (const id of ids) s.selected.add(id)
  }

  function clearSelection(): void {
    s.selected.clear()
    s.bulkConfirm = false
  }

  function selectAll(): void {
    selectMany(orderIds.value)
  }

  // ---- actions

  async function copyLinks(list: readonly LocalNode[]): Promise<void> {
    try {
      await navigator.clipboard.writeText(list.map(fileLinkMarkdown).join('\n'))
      showToast(`Ссылки скопированы (${list.length}): вставьте их в заметку`)
    } catch {
      showToast('Не удалось скопировать ссылки', { error: true })
    }
  }

  async function saveToFolder(): Promise<void> {
    if (s.busy) return
    const ids = selectedFacts.value.map((f) => f.file.id)
    const dir = await openDialog({ title: 'Сохранить файлы в папку', directory: true })
    if (!dir) return
    s.busy = true
    try {
      const written = await api.saveFiles(ids, dir)
      showToast(`Сохранено файлов: ${written.length}`)
    } catch (e) {
      showToast(failureText('Не удалось сохранить', e), { error: true })
    } finally {
      s.busy = false
    }
  }

  function openPlan(): void {
    s.planIds = selectedFacts.value.map((f) => f.file.id)
  }

  async function afterChange(): Promise<void> {
    await loadNodes()
    scheduleSync()
  }

  async function planDone(done: PlanDone): Promise<void> {
    s.planIds = null
    clearSelection()
    await afterChange()
    showToast(`Переименовано: ${filesWord(done.files)}`, {
      undo: async () => {
        try {
          await api.renameUndo(done.items, done.alts)
        } catch (e) {
          await afterChange()
          showToast(failureText('Не удалось отменить', e), { error: true })
          return
        }
        await afterChange()
        hideToast()
      },
    })
  }

  async function moveToAttachments(): Promise<void> {
    const target = attachments.value
    const moving = toAttachments.value.map((f) => ({ id: f.file.id, parent: f.file.parent_id }))
    if (!target || moving.length === 0) return
    const name = attachmentsName.value
    try {
      await api.moveFiles(
        moving.map((m) => m.id),
        target.id,
      )
    } catch (e) {
      showToast(failureText('Не удалось переместить', e), { error: true })
      return
    }
    clearSelection()
    await afterChange()
    showToast(`Перенесено в «${name}»: ${filesWord(moving.length)}`, {
      undo: async () => {
        try {
          for (const m of moving) await api.moveFiles([m.id], m.parent)
        } catch (e) {
          await afterChange()
          showToast(failureText('Не удалось переместить', e), { error: true })
          return
        }
        await afterChange()
        hideToast()
      },
    })
  }

  /** Deletes one file after another; a failure stops the batch and says how far it got. */
  async function deleteFiles(ids: readonly string[]): Promise<void> {
    let deleted = 0
    let failure: string | null = null
    for (const id of ids) {
      try {
        await api.deleteNode(id)
        deleted++
      } catch (e) {
        failure = errorText(e)
        break
      }
    }
    s.confirming = null
    s.bulkConfirm = false
    if (deleted > 0) await afterChange()
    if (failure !== null) showToast(failureText(`Удалено ${deleted} из ${ids.length}`, failure), { error: true })
    else showToast(ids.length === 1 ? 'Файл удалён' : `Удалено файлов: ${ids.length}`)
    clearSelection()
  }

  async function upload(list: readonly File[]): Promise<void> {
    if (s.busy || list.length === 0) return
    s.busy = true
    try {
      const links = await uploadFiles(list, attachments.value?.id ?? null)
      if (links.length > 0) showToast(`Добавлено: ${filesWord(links.length)}. Они уйдут на сервер при синхронизации.`)
    } finally {
      s.busy = false
    }
  }

  return {
    s,
    files,
    facts,
    shown,
    listMode,
    groups,
    order,
    orderIds,
    contentSearch,
    hitById,
    selectedFacts,
    selectedSize,
    unusedFacts,
    attachments,
    attachmentsName,
    toAttachments,
    indexing,
    preview,
    start,
    dispose,
    loadUsage,
    setSort,
    setSetting,
    resetFilters,
    open,
    clickName,
    startRename,
    cancelRename,
    commitRename,
    step,
    previewFromKeys,
    toggle,
    pickFromBox,
    selectMany,
    selectAll,
    clearSelection,
    copyLinks,
    saveToFolder,
    openPlan,
    planDone,
    moveToAttachments,
    deleteFiles,
    upload,
  }
}
