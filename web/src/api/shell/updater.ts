import { invoke, listen, type Unlisten } from '../bridge'

export type UpdateProgress = { kind: 'start'; contentLength: number | null } | { kind: 'chunk'; chunkLength: number } | { kind: 'finish' }

interface UpdateInfo {
  version: string
  currentVersion: string
  date: string | null
  body: string | null
}

export interface Update extends UpdateInfo {
  /** Downloads and installs the signed update, reporting progress; a restart applies it. */
  downloadAndInstall(onProgress?: (p: UpdateProgress) => void): Promise<void>
}

export async function check(): Promise<Update | null> {
  const info = await invoke<UpdateInfo | null>('plugin:updater|check', {})
  if (!info) return null
  return { ...info, downloadAndInstall }
}

async function downloadAndInstall(onProgress?: (p: UpdateProgress) => void): Promise<void> {
  const stops: Unlisten[] = []
  try {
    if (onProgress) {
      stops.push(
        await listen<{ contentLength: number | null }>('updater-start', (e) => onProgress({ kind: 'start', contentLength: e.payload?.contentLength ?? null })),
        await listen<{ chunkLength: number }>('updater-chunk', (e) => onProgress({ kind: 'chunk', chunkLength: e.payload?.chunkLength ?? 0 })),
        await listen('updater-finish', () => onProgress({ kind: 'finish' })),
      )
    }
    await invoke('plugin:updater|download_and_install', {})
  } finally {
    for (const stop of stops) stop()
  }
}
