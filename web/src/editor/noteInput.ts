// What a note does with keys, pastes and drops: the callbacks the note pane gives its editor.
import { pasteToMarkdown } from '../lib/paste'
import { blockChange, continueList, insertTwoBlanks, insideFence, pastedChange, runCommand, shiftIndent, type CommandName } from './commands'
import { readClipboardImage } from '../api/shell'
import { showToast } from '../stores/app'
import { uploadFiles } from './files'
import { currentEditor, type NoteEditor, type NoteEditorOptions } from './noteEditor'

export interface NoteContext {
  /** The note is protected: nothing may change it. */
  isProtected(): boolean
  /** The note the files are attached to. */
  noteId(): string | null
  setDropping(on: boolean): void
}

type Callbacks = Pick<NoteEditorOptions, 'onKeydown' | 'onPaste' | 'onDragOver' | 'onDragLeave' | 'onDrop'>

/** Runs a named command on the editor, unless the note is read-only. */
export function runEditorCommand(editor: NoteEditor, name: CommandName): void {
  if (editor.readOnly) return
  editor.apply(runCommand(name, editor.value, editor.selectionStart, editor.selectionEnd))
}

/** Inserts a block of Markdown at the cursor of the current note's editor. */
export function insertBlock(block: string, editor: NoteEditor | null = currentEditor.value): void {
  if (!editor || editor.readOnly) return
  editor.apply(blockChange(editor.value, editor.selectionStart, editor.selectionEnd, block))
}

/** Letters of shortcuts by key or by physical key, so the Russian layout works too. */
export function letterOf(e: KeyboardEvent): string {
  const m = /^Key([A-Z])$/.exec(e.code)
  return m ? m[1].toLowerCase() : e.key.toLowerCase()
}

const SHORTCUTS: Readonly<Record<string, CommandName>> = { b: 'bold', i: 'italic', e: 'code', l: 'link' }

export async function insertFiles(editor: NoteEditor, files: File[], parentId: string | null): Promise<void> {
  const links = await uploadFiles(files, parentId)
  if (links.length > 0) insertBlock(links.join('\n\n'), editor)
}

/** WebKitGTK hands the page an empty clipboard when it holds only a picture (a screenshot tool's
 * copy): the host reads the picture, and it is attached as a dropped one is. */
export async function pasteClipboardImage(editor: NoteEditor, parentId: string | null): Promise<void> {
  const png = await readClipboardImage()
  if (png) await insertFiles(editor, [new File([new Uint8Array(png)], 'image.png', { type: 'image/png' })], parentId)
}

const hasFiles = (data: DataTransfer | null) => !!data && [...data.types].includes('Files')

export function noteInputHandlers(context: NoteContext): Callbacks {
  let plainPaste = false
  return {
    onKeydown(e, editor) {
      if (context.isProtected()) return false
      const mod = e.metaKey || e.ctrlKey
      const letter = letterOf(e)
      if (mod && e.shiftKey && letter === 'v') {
        plainPaste = true
        return false
      }
      if (mod && !e.shiftKey && !e.altKey && SHORTCUTS[letter]) {
        e.preventDefault()
        runEditorCommand(editor, SHORTCUTS[letter])
        return true
      }
      if (e.isComposing || editor.view.composing || e.altKey || mod) return false
      if (e.key === 'Enter' && !e.shiftKey && editor.selectionStart === editor.selectionEnd) {
        if (!editor.applyOnLine(continueList)) return false
        e.preventDefault()
        return true
      }
      if (e.key === 'Tab') {
        e.preventDefault()
        const { value, selectionStart: s, selectionEnd: t } = editor
        editor.apply(s === t && !e.shiftKey ? insertTwoBlanks(value, s, t) : shiftIndent(value, s, t, e.shiftKey ? -1 : 1))
        return true
      }
      return false
    },
    onPaste(e, editor) {
      if (context.isProtected()) return false
      const plain = plainPaste
      plainPaste = false
      const data = e.clipboardData
      if (!data) return false
      const html = data.getData('text/html')
      const text = data.getData('text/plain')
      const inFence = insideFence(editor.value.slice(0, editor.selectionStart))
      if (!plain && !inFence && (html !== '' || text.includes('\t'))) {
        const md = pasteToMarkdown(html, text)
        if (md !== undefined) {
          e.preventDefault()
          editor.apply(pastedChange(editor.value, editor.selectionStart, editor.selectionEnd, md))
          return true
        }
      }
      const files = [...data.files]
      if (files.length > 0 && !(html !== '' && text !== '')) {
        e.preventDefault()
        void insertFiles(editor, files, context.noteId())
        return true
      }
      if (html === '' && text === '' && files.length === 0) {
        e.preventDefault()
        void pasteClipboardImage(editor, context.noteId()).catch((error) => {
          console.error('could not read the clipboard picture', error)
          showToast('Не удалось вставить картинку из буфера обмена', { error: true })
        })
        return true
      }
      return false
    },
    onDragOver(e) {
      if (context.isProtected() || !hasFiles(e.dataTransfer)) return false
      e.preventDefault()
      context.setDropping(true)
      return true
    },
    onDragLeave() {
      context.setDropping(false)
    },
    onDrop(e, editor) {
      context.setDropping(false)
      const files = [...(e.dataTransfer?.files ?? [])]
      if (context.isProtected() || files.length === 0) return false
      e.preventDefault()
      const at = editor.view.posAtCoords({ x: e.clientX, y: e.clientY })
      if (at !== null) editor.setSelectionRange(at, at)
      void insertFiles(editor, files, context.noteId())
      return true
    },
  }
}
