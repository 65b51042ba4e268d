// A bare editor with the table grids, and the note renderer, for the browser scenarios.
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { tableGrids } from '../../../src/editor/tableRule'
import markdownit from 'markdown-it'
import { noteRenderer, renderForServerInSlices, renderMarkdown } from '../../../src/lib/markdown/renderMarkdown'
import { nextTask } from '../../../src/lib/nextTask'
import { sanitizeDisplay, sanitizeServer } from '../../../src/lib/sanitize'

const style = document.createElement('style')
style.textContent = `
  :root { --sea: #02aeb6; --raised: #fff; --ink: #14262e; color-scheme: light dark; }
  @media (prefers-color-scheme: dark) { :root { --sea: #62cdd2; --raised: #222; --ink: #e6e6e3; } }
  body { margin: 24px; font: 16px system-ui, sans-serif; background: var(--raised); color: var(--ink); }
  .cm-editor { height: 440px; }
`
document.head.append(style)

const bare = markdownit('default', { html: true, linkify: true })
const writes: string[] = []
let view: EditorView | undefined

function open(doc: string): void {
  view?.destroy()
  writes.length = 0
  view = new EditorView({
    parent: document.getElementById('editor')!,
    state: EditorState.create({
      doc,
      extensions: [
        markdown({ base: markdownLanguage }),
        tableGrids(),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) writes.push(u.state.doc.toString())
        }),
      ],
    }),
  })
}

declare global {
  interface Window {
    __grid: {
      open(doc: string): void
      text(): string
      writes: string[]
      cursor(): number
      render(md: string, forServer: boolean): string
      display(html: string): string
      /** For the benchmark: markdown-it without our plugins, the renderer alone, the sanitiser alone. */
      bare(md: string): string
      rendererOnly(md: string): string
      sanitizeServer(html: string): string
      /** A save's render, in slices as the note pane runs it. */
      renderSliced(md: string): Promise<string>
    }
  }
}

window.__grid = {
  open,
  text: () => view!.state.doc.toString(),
  writes,
  cursor: () => view!.state.selection.main.head,
  render: (md, forServer) => renderMarkdown(md, undefined, { forServer }),
  display: sanitizeDisplay,
  bare: (md) => bare.render(md),
  rendererOnly: (md) => noteRenderer.render(md, { html: true, forServer: true }),
  sanitizeServer,
  renderSliced: (md) => renderForServerInSlices(md, undefined, nextTask),
}
open('')
