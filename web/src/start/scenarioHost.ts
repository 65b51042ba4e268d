// The scenario build (vite build --mode e2e) runs on the in-memory host when the page has no
// desktop host, and hands its api, stores and fake to the scenarios as window.__velmar. In the
// release build the mode test is false at build time and all of this is left out.
import { api } from '../api/commands'
import * as shell from '../api/shell'
import { FAKE_HOST_MARK, installFakeHost, type FakeHost } from '../api/fake'
import { runContractScript, type Step } from '../api/contract'
import { isLocalId, setLockScope } from '../api/constants'

export interface ScenarioHandle {
  api: typeof api
  shell: typeof shell
  stores: Record<string, unknown>
  /** The in-memory host, or null when the page runs in the desktop window. */
  fake: FakeHost | null
  mark: string
  /** Switches the lock commands between the server accounts' lock and the local storage's. */
  setLockScope(local: boolean): void
  isLocalId(id: string): boolean
  /** The command script whose records the real-window run compares with the fake's. */
  contract(): Promise<Step[]>
  /** The note renderer, loaded as the note pane loads it. */
  markdown(): Promise<typeof import('../lib/markdown/renderMarkdown')>
}

declare global {
  interface Window {
    __velmar?: ScenarioHandle
  }
}

let fake: FakeHost | null = null

/** Runs before the stores' modules, so that the stores meet the fake from their first call. */
export function prepareScenarioHost(): void {
  if (import.meta.env.MODE !== 'e2e') return
  if (!window.__VELMAR__) fake = installFakeHost()
}

export function exposeForScenarios(stores: Record<string, unknown>): void {
  if (import.meta.env.MODE !== 'e2e') return
  window.__velmar = {
    api,
    shell,
    stores,
    fake,
    mark: FAKE_HOST_MARK,
    setLockScope,
    isLocalId,
    contract: () => runContractScript(api),
    // As the page renders once highlight.js has come.
    markdown: async () => {
      await (await import('../lib/markdown/highlight')).loadHighlighter()
      return import('../lib/markdown/renderMarkdown')
    },
  }
}
