// Loading and saving the note a pane shows. A save goes out 400 ms after the last change with
// the text and its server HTML. A failed save keeps its text by note id until a save succeeds:
// it is sent again at the next save, after a back-off and when the window is focused again, and
// a pane opening that note again starts from it.
import { errorMessage } from '../../lib/hostErrors'
import type { Text } from '@codemirror/state'
import { reactive } from 'vue'
import { api, errorText } from '../../api'
import type { LocalNode } from '../../api'
import { renderForServerInSlices, renderMarkdown } from '../../lib/markdown/renderMarkdown'
import { nodeById, putListed, resolveId, scheduleSync, showToast } from '../../stores/app'
import type { NoteEditor } from '../../editor/noteEditor'
import { notePaneHooks } from '../../lib/notePaneHooks'
import { nextTask } from '../../lib/nextTask'

export const SAVE_DELAY_MS = 400

/** Texts whose save failed, by note id, with the number of the save that took them and why it
 * failed. Reactive: the note's footer shows while its text waits. */
const unsaved = reactive(new Map<string, { text: string; seq: number; error: string }>())
let saveSeq = 0

export function unsavedText(id: string): string | undefined {
  return unsaved.get(resolveId(id))?.text
}

/** True while the note's last save failed and its text is not written yet. */
export function saveFailed(id: string): boolean {
  return unsaved.has(resolveId(id))
}

/** Why the latest of the failed saves still waiting failed; empty when none waits. */
export function saveFailure(): string {
  let error = ''
  let latest = -1
  for (const kept of unsaved.values()) if (kept.seq > latest) ({ seq: latest, error } = kept)
  return error
}

// A failed save is sent again after a second, then after twice as long each time up to a minute,
// and at once when the window is focused again: the user may have freed space meanwhile.
export const RETRY_FIRST_MS = 1000
const RETRY_LONGEST_MS = 60_000
let retryDelay = RETRY_FIRST_MS
let retryTimer: ReturnType<typeof setTimeout> | null = null

function retryNow(): void {
  if (retryTimer) clearTimeout(retryTimer)
  retryTimer = null
  void (activeSession ?? lastSession)?.save()
}

function scheduleRetry(): void {
  if (retryTimer || unsaved.size === 0) return
  retryTimer = setTimeout(retryNow, retryDelay)
  retryDelay = Math.min(retryDelay * 2, RETRY_LONGEST_MS)
}

function savesLanded(): void {
  if (unsaved.size > 0) return
  if (retryTimer) clearTimeout(retryTimer)
  retryTimer = null
  retryDelay = RETRY_FIRST_MS
}

if (typeof window !== 'undefined') window.addEventListener('focus', () => unsaved.size > 0 && retryNow())

const nodeName = (id: string) => nodeById(id)?.name

/** The note's text and the HTML the server keeps for other readers. */
export function notePatch(text: string): { content: string; content_compiled: string } {
  return { content: text, content_compiled: renderMarkdown(text, nodeName, { forServer: true }) }
}

// Saves render one after another, and each is sent before the next one's render ends, so that
// a save never overtakes an older one.
let rendering: Promise<void> = Promise.resolve()

/** Renders the note's patch while the page goes on (in slices), then sends it with `write`. */
export function writeInTurn<T>(text: string, write: (patch: { content: string; content_compiled: string }) => Promise<T>): Promise<T> {
  let sent!: () => void
  const turn = new Promise<void>((done) => (sent = done))
  const answer = rendering.then(async () => {
    let patch: { content: string; content_compiled: string }
    try {
      patch = { content: text, content_compiled: await renderForServerInSlices(text, nodeName, nextTask) }
    } catch (e) {
      sent()
      throw e
    }
    const written = write(patch)
    sent()
    return written
  })
  rendering = turn
  return answer
}

export interface NoteSessionHooks {
  /** The id the pane shows now. */
  shownId(): string | null
  editor(): NoteEditor | null
}

export type NoteSession = ReturnType<typeof createNoteSession>

let activeSession: NoteSession | null = null
/** The pane made last: it sends the failed saves again while no pane is active. */
let lastSession: NoteSession | null = null

/** Saves on their way, of every pane: a pane closed a moment ago may still be writing. */
const inFlight = new Set<Promise<unknown>>()

/** Waits until the shown note's pending text is saved, and every save on its way has answered;
 * find and replace calls it before it reads notes, the host before the window goes. Answers
 * false when a text is still unsaved. */
export async function flushNoteSave(): Promise<boolean> {
  await (activeSession ?? lastSession)?.save()
  await Promise.all([...inFlight])
  return unsaved.size === 0
}
notePaneHooks.flushPendingSave = flushNoteSave
notePaneHooks.saveFailure = saveFailure

export function createNoteSession(hooks: NoteSessionHooks) {
  // The editor hands over its text at every key; it becomes a string only when something reads
  // it (a save, the settled views, find), not at every key of a long note.
  let text = ''
  let typedText: Text | null = null
  const state = reactive({
    /** Bumped at every change of the text, for views that follow it without reading it. */
    version: 0,
    get text(): string {
      void this.version
      if (typedText) {
        text = typedText.toString()
        typedText = null
      }
      return text
    },
    set text(value: string) {
      text = value
      typedText = null
      this.version++
    },
    title: '',
    loaded: false,
    known: 0,
    dirty: false,
    titleEdited: false,
    confirmOpen: false,
    lastLoadedId: null as string | null,
  })
  let timer: ReturnType<typeof setTimeout> | null = null
  const running = new Set<Promise<unknown>>()
  /** Saves of this pane on their way (rendering, sent or unanswered), by note id. */
  const writing = new Map<string, number>()
  /** Counts the saves answered, so that a load can tell whether one landed while it waited. */
  let answered = 0

  const shows = (id: string) => {
    const shown = hooks.shownId()
    return shown !== null && resolveId(shown) === resolveId(id)
  }

  function clearTimer(): void {
    if (timer) clearTimeout(timer)
    timer = null
  }

  async function send(id: string, text: string): Promise<boolean> {
    const seq = ++saveSeq
    writing.set(id, (writing.get(id) ?? 0) + 1)
    try {
      const node = await writeInTurn(text, (patch) => api.updateNode(id, patch))
      const kept = unsaved.get(id)
      if (kept && kept.seq <= seq) unsaved.delete(id)
      savesLanded()
      // The stamp is known before the node list changes, so the list's new stamp is no reload.
      if (shows(id)) state.known = node.updated_timestamp
      await putListed(node)
      scheduleSync()
      return true
    } catch (e) {
      const kept = unsaved.get(id)
      if (!kept || kept.seq < seq) unsaved.set(id, { text, seq, error: errorText(e) })
      // The footer keeps saying it while the retries fail: the toast is for the first failure.
      if (!kept) showToast(errorMessage(e), { error: true })
      scheduleRetry()
      return false
    } finally {
      const left = (writing.get(id) ?? 1) - 1
      if (left > 0) writing.set(id, left)
      else writing.delete(id)
      answered++
    }
  }

  function track<T>(p: Promise<T>): Promise<T> {
    running.add(p)
    inFlight.add(p)
    void p.finally(() => {
      running.delete(p)
      inFlight.delete(p)
    })
    return p
  }

  /** Saves the shown note when it waits to be saved, and sends again the texts of failed saves. */
  async function save(): Promise<void> {
    clearTimer()
    const id = state.lastLoadedId ? resolveId(state.lastLoadedId) : null
    for (const [other, kept] of [...unsaved]) if (other !== id) void track(send(other, kept.text))
    if (id && state.dirty) {
      state.dirty = false
      const text = state.text
      void track(
        send(id, text).then((ok) => {
          // Newer typing saves itself; otherwise the note waits to be saved again.
          if (!ok && shows(id) && state.text === text) state.dirty = true
        }),
      )
    }
    await Promise.all([...running])
  }

  function typed(changed: string | Text): void {
    edits++
    if (typeof changed === 'string') state.text = changed
    else {
      typedText = changed
      state.version++
    }
    state.dirty = true
    clearTimer()
    timer = setTimeout(() => void save(), SAVE_DELAY_MS)
  }

  // Counts the changes typed, so that a load can tell whether typing came while it waited.
  let edits = 0

  /** The editor holds a text of the note that the store may not have yet. */
  function holdsNewer(id: string): boolean {
    return state.dirty || timer !== null || writing.has(resolveId(id))
  }

  const isShownNote = (id: string) => state.lastLoadedId !== null && resolveId(state.lastLoadedId) === resolveId(id)

  async function load(id: string): Promise<void> {
    // A reload never puts an older text in place of the editor's: not while a text waits to be
    // saved or is on its way, nor when typing or a save's answer came while the fetch waited
    // (the fetched row may predate that save; its answer brought the stamp anyway).
    if (isShownNote(id) && holdsNewer(id)) return
    const editsBefore = edits
    const answeredBefore = answered
    let node: LocalNode | null
    try {
      node = await api.getNode(id)
    } catch {
      return
    }
    if (!node || !shows(id)) return
    const current = resolveId(id)
    const reload = isShownNote(current)
    if (reload && (edits !== editsBefore || answered !== answeredBefore || holdsNewer(current))) return
    const kept = unsaved.get(current)
    const text = kept?.text ?? node.content ?? ''
    const editor = hooks.editor()
    editor?.setText(text, state.lastLoadedId === null || resolveId(state.lastLoadedId) !== current)
    state.text = text
    if (!state.titleEdited) state.title = node.name
    state.known = node.updated_timestamp ?? 0
    state.dirty = kept !== undefined
    state.confirmOpen = false
    state.loaded = true
    state.lastLoadedId = current
    if (kept) {
      clearTimer()
      timer = setTimeout(() => void save(), SAVE_DELAY_MS)
    }
  }

  /** The pane moves from one node to another: the old note is saved before the new one loads. */
  async function switchTo(from: string | null, to: string | null): Promise<void> {
    if (from && to && resolveId(from) === resolveId(to)) return
    // A title typed while the old note is saved belongs to the new one.
    state.titleEdited = false
    await save()
    state.loaded = false
    if (to) await load(to)
  }

  /** A sync brought a new stamp: load again unless something waits to be saved. */
  function stampChanged(stamp: number | undefined): void {
    const id = hooks.shownId()
    if (!id || !state.loaded || stamp === undefined || stamp === state.known) return
    void load(id)
  }

  /** Drops the pending save before the note is deleted. */
  function dropPending(id: string): void {
    clearTimer()
    state.dirty = false
    unsaved.delete(resolveId(id))
  }

  const session = { state, save, typed, load, switchTo, stampChanged, dropPending, activate, deactivate }
  lastSession = session
  function activate(): void {
    activeSession = session
  }
  function deactivate(): void {
    if (activeSession === session) activeSession = null
  }
  return session
}
