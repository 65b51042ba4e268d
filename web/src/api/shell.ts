// The shell's own commands that the page calls directly: dialogs, the opener, window dragging,
// the clipboard's picture, and (loaded on demand, as they are rarely needed) the updater, the
// restart and the zoom.
import { invoke } from './bridge'

export type MessageKind = 'info' | 'warning' | 'error'
export type MessageButtons = 'Ok' | 'OkCancel' | 'YesNo' | { ok: string; cancel?: string }

export interface MessageOptions {
  title?: string
  kind?: MessageKind
  buttons?: MessageButtons
}

export interface FileFilter {
  name: string
  extensions: string[]
}

export interface OpenOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: FileFilter[]
}

export interface SaveOptions {
  title?: string
  defaultPath?: string
  filters?: FileFilter[]
}

/** Shows a message; true when the user chose OK, Yes or the custom OK label. */
export function message(text: string, options: MessageOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|message', { message: text, ...options })
}

/** Asks a question with custom buttons; true for the first one. */
export function confirm(text: string, ok: string, cancel: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return message(text, { ...options, buttons: { ok, cancel } })
}

/** Chooses files or folders: null when cancelled, a list with `multiple`, else one path. */
export function openDialog(options: OpenOptions & { multiple: true }): Promise<string[] | null>
export function openDialog(options?: OpenOptions): Promise<string | null>
export function openDialog(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { ...options })
}

/** Chooses a file to save: null when cancelled. */
export function saveDialog(options: SaveOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options })
}

/** Opens an http, https, mailto or tel address with the system. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

/** Shows a file in its folder. */
export async function revealItemInDir(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { path })
}

/** Starts moving the window; call it from a mousedown handler. */
export async function startDragging(): Promise<void> {
  await invoke('plugin:window|start_dragging', {})
}

/** The picture on the clipboard as PNG, or null when it holds none. */
export async function readClipboardImage(): Promise<Uint8Array | null> {
  const png = await invoke<Uint8Array>('plugin:clipboard|read_image', {})
  return png.length > 0 ? png : null
}

/** Closes the window without the write the close waits for: the user chose to drop what did not save. */
export async function closeWithoutSaving(): Promise<void> {
  await invoke('plugin:window|destroy', {})
}

export type { Update, UpdateProgress } from './shell/updater'

/** The available update, or null when the program is up to date. */
export async function checkUpdate(): Promise<import('./shell/updater').Update | null> {
  const { check } = await import('./shell/updater')
  return check()
}

/** Restarts the application; the page goes away with it. */
export async function relaunch(): Promise<void> {
  const { restart } = await import('./shell/process')
  return restart()
}

/** Sets the page zoom (1 = 100 %). */
export async function setZoom(value: number): Promise<void> {
  const { setZoom: set } = await import('./shell/zoom')
  return set(value)
}
