// Loading and saving the note a pane shows. A save goes out 400 ms after the last change with
// the text and its server HTML. A failed save keeps its text by note id until a save succeeds:
// it is sent again at the next save, and a pane opening that note again starts from it.
import { errorMessage } from '../../lib/hostErrors'
import { reactive } from 'vue'
import { api } from '../../api'
import type { LocalNode } from '../../api'
import { renderForServerInSlices, renderMarkdown } from '../../lib/markdown/renderMarkdown'
import { nodeById, putListed, resolveId, scheduleSync, showToast } from '../../stores/app'
import type { NoteEditor } from '../../editor/noteEditor'
import { notePaneHooks } from '../../lib/notePaneHooks'

export const SAVE_DELAY_MS = 400

/** Texts whose save failed, by note id, with the number of the save that took them. */
const unsaved = new Map<string, { text: string; seq: number }>()
let saveSeq = 0

export function unsavedText(id: string): string | undefined {
  return unsaved.get(resolveId(id))?.text
}

const nodeName = (id: string) => nodeById(id)?.name

/** The note's text and the HTML the server keeps for other readers. */
export function notePatch(text: string): { content: string; content_compiled: string } {
  return { content: text, content_compiled: renderMarkdown(text, nodeName, { forServer: true }) }
}

/** Lets input and painting in between two slices of a save's work. */
function pause(): Promise<void> {
  return new Promise((done) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      done()
    }
    channel.port2.postMessage(null)
  })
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
      patch = { content: text, content_compiled: await renderForServerInSlices(text, nodeName, pause) }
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
  /** Called after a load, for the title focus of a new note. */
  loaded?(node: LocalNode): void
}

export type NoteSession = ReturnType<typeof createNoteSession>

let activeSession: NoteSession | null = null

/** Saves on their way, of every pane: a pane closed a moment ago may still be writing. */
const inFlight = new Set<Promise<unknown>>()

/** Waits until the shown note's pending text is saved, and every save on its way has answered;
 * find and replace calls it before it reads notes, the host before the window goes. */
export async function flushNoteSave(): Promise<void> {
  await activeSession?.save()
  await Promise.all([...inFlight])
}
notePaneHooks.flushPendingSave = flushNoteSave

export function createNoteSession(hooks: NoteSessionHooks) {
  const state = reactive({
    text: '',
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
    try {
      const node = await writeInTurn(text, (patch) => api.updateNode(id, patch))
      const kept = unsaved.get(id)
      if (kept && kept.seq <= seq) unsaved.delete(id)
      // The stamp is known before the node list changes, so the list's new stamp is no reload.
      if (shows(id)) state.known = node.updated_timestamp
      await putListed(node)
      scheduleSync()
      return true
    } catch (e) {
      const kept = unsaved.get(id)
      if (!kept || kept.seq < seq) unsaved.set(id, { text, seq })
      showToast(errorMessage(e), { error: true })
      return false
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

  function typed(text: string): void {
    edits++
    state.text = text
    state.dirty = true
    clearTimer()
    timer = setTimeout(() => void save(), SAVE_DELAY_MS)
  }

  // Counts the changes typed, so that a load can tell whether typing came while it waited.
  let edits = 0

  async function load(id: string): Promise<void> {
    const editsBefore = edits
    let node: LocalNode | null
    try {
      node = await api.getNode(id)
    } catch {
      return
    }
    if (!node || !shows(id)) return
    const current = resolveId(id)
    // What was typed into this note while the load waited wins over the fetched text, and is
    // saved: it is still dirty, or its save is on its way.
    const reload = state.lastLoadedId !== null && resolveId(state.lastLoadedId) === current
    if (reload && edits !== editsBefore) return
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
    hooks.loaded?.(node)
  }

  /** The pane moves from one node to another: the old note is saved before the new one loads. */
  async function switchTo(from: string | null, to: string | null): Promise<void> {
    if (from && to && resolveId(from) === resolveId(to)) return
    await save()
    state.loaded = false
    state.titleEdited = false
    if (to) await load(to)
  }

  /** A sync brought a new stamp: load again unless something waits to be saved. */
  function stampChanged(stamp: number | undefined): void {
    const id = hooks.shownId()
    if (!id || !state.loaded || stamp === undefined || stamp === state.known) return
    if (state.dirty || timer) return
    void load(id)
  }

  /** Drops the pending save before the note is deleted. */
  function dropPending(id: string): void {
    clearTimer()
    state.dirty = false
    unsaved.delete(resolveId(id))
  }

  const session = { state, save, typed, load, switchTo, stampChanged, dropPending, activate, deactivate }
  function activate(): void {
    activeSession = session
  }
  function deactivate(): void {
    if (activeSession === session) activeSession = null
  }
  return session
}
