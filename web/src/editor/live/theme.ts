// The look of the live preview: reading font for the text, heading sizes, code frames, widgets.
import { EditorView } from '@codemirror/view'

const ink3 = 'var(--ink-3, var(--muted))'
const codeBg = 'var(--code-bg, color-mix(in srgb, var(--ink, var(--text)) 5%, var(--paper, var(--panel))))'
const codeEdge = 'var(--code-edge, var(--line))'

export const liveTheme = EditorView.theme({
  '.cm-content': {
    fontFamily: 'var(--read, system-ui, sans-serif)',
    fontSize: 'var(--prose-size, 16px)',
    lineHeight: '1.75',
  },
  '.cm-h': { fontWeight: '650', lineHeight: '1.3', paddingTop: '0.5em' },
  '.cm-h1': { fontSize: '1.75em', paddingTop: '0.2em' },
  '.cm-h2': { fontSize: '1.4em' },
  '.cm-h3': { fontSize: '1.18em' },
  '.cm-h4, .cm-h5, .cm-h6': { fontSize: '1.05em' },
  '.cm-strong': { fontWeight: '650' },
  '.cm-em': { fontStyle: 'italic' },
  '.cm-del': { textDecoration: 'line-through', color: ink3 },
  '.cm-link': { color: 'var(--accent)', textDecoration: 'underline', textUnderlineOffset: '3px' },
  '.cm-icode': {
    fontFamily: 'var(--code, var(--mono, ui-monospace, monospace))',
    fontSize: '0.88em',
    background: 'color-mix(in srgb, var(--ink, var(--text)) 8%, transparent)',
    borderRadius: '4px',
    padding: '1px 3px',
  },
  '.cm-quote': {
    borderLeft: '3px solid var(--accent)',
    paddingLeft: '16px !important',
    background: 'color-mix(in srgb, var(--accent) 7%, transparent)',
  },
  '.cm-bullet': { display: 'inline-block', width: '1em', color: 'var(--accent)', fontWeight: '700' },
  '.cm-check': {
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    boxSizing: 'border-box',
    width: '1em',
    height: '1em',
    marginRight: '0.4em',
    verticalAlign: '-0.12em',
    border: '2px solid var(--accent)',
    borderRadius: '4px',
    cursor: 'pointer',
    color: 'var(--on-accent, #fff)',
  },
  '.cm-check.on': { background: 'var(--accent)' },
  '.cm-done': { color: ink3 },
  '.cm-rule': { display: 'inline-block', width: '100%', height: '0', borderTop: '2px solid var(--line)', verticalAlign: 'middle' },
  '.cm-pic': { display: 'block', margin: '6px 0' },
  '.cm-pic img': { display: 'block', width: '100%', borderRadius: '12px' },
  '.cm-pic.small img': { width: 'auto', maxWidth: '100%', margin: '0 auto' },
  '.cm-pic img.img-loading': { opacity: '0.4' },
  '.cm-pic img.img-missing': { minHeight: '40px', outline: '1px dashed var(--danger)' },
  '.cm-math': { cursor: 'pointer' },
  '.cm-math-block': { display: 'block', textAlign: 'center', padding: '6px 0' },
  '.cm-diagram': {
    minHeight: '160px',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    color: ink3,
    cursor: 'pointer',
    padding: '8px 0',
  },
  '.cm-diagram.ready': { minHeight: '0' },
  '.cm-diagram svg': { maxWidth: '100%', height: 'auto' },
  '.cm-diagram.bad': { color: 'var(--danger)', minHeight: '0', justifyContent: 'flex-start' },
  '.cm-fence': {
    fontFamily: 'var(--code, var(--mono, ui-monospace, monospace))',
    fontSize: 'var(--code-size, 13px)',
    lineHeight: '1.7',
    background: codeBg,
    borderLeft: `1px solid ${codeEdge}`,
    borderRight: `1px solid ${codeEdge}`,
    padding: '0 14px !important',
    position: 'relative',
  },
  '.cm-fence-first': { borderTop: `1px solid ${codeEdge}`, borderTopLeftRadius: '10px', borderTopRightRadius: '10px' },
  '.cm-fence-last': { borderBottom: `1px solid ${codeEdge}`, borderBottomLeftRadius: '10px', borderBottomRightRadius: '10px' },
  '.cm-fence-top': {
    height: '24px',
    background: 'var(--code-bar, color-mix(in srgb, var(--ink, var(--text)) 8%, var(--paper, var(--panel))))',
    display: 'flex',
    alignItems: 'center',
    gap: '8px',
    fontSize: '12px',
  },
  '.cm-fence-edge': { height: '0', overflow: 'hidden', padding: '0 !important', border: 'none' },
  '.cm-fence-hl': {
    background: 'color-mix(in srgb, var(--hl, var(--accent)) 26%, transparent)',
    boxShadow: 'inset 3px 0 0 var(--hl, var(--accent))',
  },
  '.cm-lang, .cm-copy, .cm-title': {
    fontFamily: 'system-ui, sans-serif',
    fontSize: '11.5px',
    color: ink3,
    userSelect: 'none',
  },
  '.cm-lang, .cm-copy': { cursor: 'pointer', borderRadius: '5px', padding: '0 5px' },
  '.cm-lang:hover, .cm-copy:hover': { color: 'var(--accent)' },
  '.cm-copy': { marginLeft: 'auto', display: 'inline-flex', alignItems: 'center', gap: '4px' },
  '.cm-copy.done': { color: 'var(--accent)' },
  // The body forms stand in for the head line only when the look asks for buttons on hover.
  '.cm-lang-b, .cm-copy-b, .cm-title-b': { display: 'none' },
  // Token colours of the chosen highlighting theme (the root's token variables).
  '.cm-h .hljs, .cm-fence .hljs-keyword, .cm-fence .hljs-selector-tag': { color: 'var(--tok-keyword)' },
  '.cm-fence .hljs-built_in, .cm-fence .hljs-type': { color: 'var(--tok-builtin)' },
  '.cm-fence .hljs-string, .cm-fence .hljs-attr-value': { color: 'var(--tok-string)' },
  '.cm-fence .hljs-number, .cm-fence .hljs-literal': { color: 'var(--tok-number)' },
  '.cm-fence .hljs-comment': { color: `var(--tok-comment, ${ink3})`, fontStyle: 'italic' },
  '.cm-fence .hljs-title, .cm-fence .hljs-function': { color: 'var(--tok-title)' },
  '.cm-fence .hljs-attr, .cm-fence .hljs-meta, .cm-fence .hljs-variable': { color: 'var(--tok-attr)' },
})

/** The body forms of the buttons, shown for the block under the pointer, with the root's hover look. */
export const hoverHeadTheme = EditorView.baseTheme({
  ':root[data-head="hover"] & .cm-fence-top': { display: 'none' },
  ':root[data-head="hover"] & .cm-fence-b1 .cm-lang-b, :root[data-head="hover"] & .cm-fence-b1 .cm-copy-b': {
    display: 'inline-flex',
    position: 'absolute',
    top: '2px',
  },
})
