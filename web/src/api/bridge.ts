// The only door to the desktop host. The host injects window.__VELMAR__ before the page runs;
// everything the page asks of the native side goes through invoke and listen here.

/** JSON arguments of a command, or the raw body of a byte command. */
export type Body = Record<string, unknown> | Uint8Array

export interface InvokeOptions {
  headers?: Record<string, string>
}

/** An event as the host delivers it. */
export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export type Unlisten = () => void

/** What the host (or the in-memory stand-in of the scenario build) provides. */
export interface HostBridge {
  invoke(name: string, argsOrBytes?: Body, options?: InvokeOptions): Promise<unknown>
  listen(event: string, cb: (e: ShellEvent) => void): Promise<Unlisten>
}

declare global {
  interface Window {
    __VELMAR__?: HostBridge
    /** The host calls it before the window goes (closing, quitting, restarting) and waits,
     * for a few seconds at most, until the promise settles; false keeps a closing window. */
    __VELMAR_FLUSH__?: (request?: FlushRequest) => Promise<boolean>
  }
}

/** Why the host asks the page to write, and the number of the input mark it sent before. */
export interface FlushRequest {
  why?: 'close' | 'quit' | 'restart'
  afterMark?: number
}

/** What the page writes before the window goes; it answers false when something stays unsaved. */
export function answerFlush(flush: (request: FlushRequest) => Promise<boolean>): void {
  window.__VELMAR_FLUSH__ = (request) => flush(request ?? {}).catch(() => true)
}

export const NO_SHELL = 'the desktop shell is not available'

let installed: HostBridge | null = null

/** Puts a bridge in place of the host's (tests and the scenario build); null gives it back. */
export function useBridge(bridge: HostBridge | null): void {
  installed = bridge
}

function host(): HostBridge | null {
  if (installed) return installed
  return (typeof window !== 'undefined' && window.__VELMAR__) || null
}

/** The bridge calls go to now: a page that listens for events listens on this one. */
export function bridgeInUse(): HostBridge | null {
  return host()
}

/** True inside the desktop window (or with a stand-in installed). */
export function inShell(): boolean {
  return host() !== null
}

/** Any rejection as text: the host rejects with strings, a broken stand-in might not. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  try {
    return JSON.stringify(e) ?? String(e)
  } catch {
    return String(e)
  }
}

function isBlob(value: unknown): boolean {
  return typeof Blob !== 'undefined' && value instanceof Blob
}

/**
 * Calls a command. JSON commands take an argument object; byte commands take a Uint8Array and
 * their parameters as x- headers. Resolves with the JSON answer, or bytes for the byte answers;
 * rejects with the error text.
 */
export async function invoke<T = unknown>(name: string, argsOrBytes: Body = {}, options?: InvokeOptions): Promise<T> {
  const bridge = host()
  if (!bridge) throw NO_SHELL
  // Bytes travel as Uint8Array; a Blob has to be read by the caller first.
  if (isBlob(argsOrBytes)) throw 'a Blob cannot be sent: pass its bytes as a Uint8Array'
  try {
    const answer = await bridge.invoke(name, argsOrBytes, options)
    return (answer instanceof ArrayBuffer ? new Uint8Array(answer) : answer) as T
  } catch (e) {
    throw errorText(e)
  }
}

/** Subscribes to a host event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, cb: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const bridge = host()
  if (!bridge) throw NO_SHELL
  try {
    return await bridge.listen(event, cb as (e: ShellEvent) => void)
  } catch (e) {
    throw errorText(e)
  }
}
