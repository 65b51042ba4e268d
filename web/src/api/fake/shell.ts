// The shell's plug-ins as the fake host answers them: dialogs answer from preset queues, the
// opener, restart and zoom are recorded, the clipboard's picture is preset, and the updater
// follows a script.

export interface ScriptedUpdate {
  version: string
  date?: string | null
  body?: string | null
  /** Sizes of the downloaded chunks, reported as progress events. */
  chunks?: number[]
  /** A refusal of download_and_install (a bad signature, say). */
  installError?: string
}

export const UPDATER_MISSING = 'plugin updater not found'

export class FakeShell {
  readonly answers = {
    message: [] as boolean[],
    open: [] as (string | string[] | null)[],
    save: [] as (string | null)[],
  }
  /** Every dialog shown, with its arguments. */
  readonly dialogs: { kind: 'message' | 'open' | 'save'; args: Record<string, unknown> }[] = []
  readonly opened: string[] = []
  readonly revealed: string[] = []
  restarts = 0
  zoom = 1
  drags = 0
  /** The picture on the clipboard, as PNG bytes; null when it holds none. */
  clipboardImage: Uint8Array | null = null
  closedUnsaved = 0
  /** No updater until a scenario gives one (this build has no update feed); null = up to date. */
  updater: ScriptedUpdate | null | 'missing' = 'missing'
  installed: string | null = null

  constructor(private readonly emit: (event: string, payload: unknown) => void) {}

  handle(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'message':
        this.dialogs.push({ kind: 'message', args })
        return this.answers.message.shift() ?? true
      case 'open':
        this.dialogs.push({ kind: 'open', args })
        return this.answers.open.shift() ?? null
      case 'save':
        this.dialogs.push({ kind: 'save', args })
        return this.answers.save.shift() ?? null
      case 'open_url': {
        const url = String(args.url)
        if (!/^(https?|mailto|tel):/i.test(url)) throw `the address ${url} may not be opened: only http, https, mailto and tel are allowed`
        this.opened.push(url)
        return null
      }
      case 'reveal_item_in_dir':
        this.revealed.push(String(args.path))
        return null
      case 'restart':
        this.restarts++
        return new Promise(() => {})
      case 'start_dragging':
        this.drags++
        return null
      case 'read_image':
        return this.clipboardImage ?? new Uint8Array()
      case 'destroy':
        this.closedUnsaved++
        return null
      case 'set_zoom': {
        const value = Number(args.value)
        if (!(value > 0) || value > 10) throw `the zoom ${args.value} is out of range`
        this.zoom = value
        return null
      }
      case 'check':
        if (this.updater === 'missing') throw UPDATER_MISSING
        if (!this.updater) return null
        return {
          version: this.updater.version,
          currentVersion: '1.8.0',
          date: this.updater.date ?? null,
          body: this.updater.body ?? null,
        }
      case 'download_and_install': {
        if (this.updater === 'missing') throw UPDATER_MISSING
        if (!this.updater) throw 'no update is available'
        const chunks = this.updater.chunks ?? [1024]
        this.emit('updater-start', { contentLength: chunks.reduce((a, b) => a + b, 0) })
        for (const chunkLength of chunks) this.emit('updater-chunk', { chunkLength })
        if (this.updater.installError) throw this.updater.installError
        this.emit('updater-finish', null)
        this.installed = this.updater.version
        return null
      }
    }
    throw `Command plugin:${command} not found`
  }
}
