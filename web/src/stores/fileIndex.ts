// The driver of the storage's file text index. It lives at page level: the files view starts it
// and stops it, and a view that opens again may find it still running. The storage does the
// indexing step by step; the page adds what only it can read, the page texts of PDF files.
import { ref } from 'vue'
import { api } from '../api'
import type { IndexState } from '../api'
import { pdfPageTexts } from '../lib/pdf'

/** The last state the driver saw, or null before its first answer. */
export const fileIndexState = ref<IndexState | null>(null)

const STEP_LIMIT = 8
const STEP_GAP_MS = 20

let running = false
let rerun = false
let stopped = false

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms))

async function sendPdfTexts(id: string, version: string): Promise<void> {
  let pages: string[] | null
  try {
    pages = await pdfPageTexts(await api.fileData(id))
  } catch {
    pages = null
  }
  await api.indexPut(id, version, pages)
}

async function pass(): Promise<void> {
  rerun = false
  let lastDone = -1
  while (!stopped) {
    const state = await api.indexStep(STEP_LIMIT)
    fileIndexState.value = state
    if (state.pdf) {
      await sendPdfTexts(state.pdf[0], state.pdf[1])
      lastDone = -1
    } else if (state.done === lastDone) break
    else lastDone = state.done
    await pause(STEP_GAP_MS)
  }
  if (!stopped) fileIndexState.value = await api.indexState()
}

async function drive(): Promise<void> {
  try {
    do await pass()
    while (rerun && !stopped)
  } catch {
    // A failed step ends the driver until the next start.
  } finally {
    running = false
  }
}

/** Starts the driver, or asks the running one for one more pass. */
export function runFileIndex(): void {
  if (running) {
    rerun = true
    return
  }
  running = true
  stopped = false
  void drive()
}

/** Makes the running driver stop after its current step; a stop wins over a later rerun. */
export function stopFileIndex(): void {
  stopped = true
}
