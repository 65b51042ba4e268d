// The drawn pieces of the live preview. Each widget compares by what it shows, so an edit
// elsewhere in the note keeps the drawn element.
import { EditorView, WidgetType } from '@codemirror/view'
import katex from 'katex'
import { sanitizeDiagram, sanitizeDisplay } from '../../lib/sanitize'
import { diagramError, renderDiagram } from './diagram'
import { liveHooks } from './hooks'
import { openDiagramPanel, openFormulaPanel } from './panels'
import { openLanguagePicker } from './picker'

const isLocked = (view: EditorView) => view.state.readOnly || !view.state.facet(EditorView.editable)

const CHECK_SVG =
  '<svg viewBox="0 0 16 16" width="100%" height="100%" aria-hidden="true"><path d="M3.5 8.5l3 3 6-7" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>'
const COPY_SVG =
  '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true"><rect x="5" y="5" width="8" height="8" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M3 10.5V4a1 1 0 0 1 1-1h6.5" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>'

const BROKEN_SVG =
  '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M1.5 11l3.5-3.5 2.5 2.5M9 8.5l2-2 3.5 3.5M4 13.5l8-11" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>'

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag)
  el.className = className
  if (text !== undefined) el.textContent = text
  return el
}

// Text typed above a widget moves it without changing what it shows: its element stays and
// learns its new place, and its handlers read the widget that drew it last.
const drawnBy = new WeakMap<HTMLElement, WidgetType>()

function drawn<W extends WidgetType>(el: HTMLElement, widget: W): W {
  drawnBy.set(el, widget)
  return widget
}

/** The widget now shown by `el`, or `fallback` when it never moved. */
function shownBy<W extends WidgetType>(el: HTMLElement, fallback: W): W {
  return (drawnBy.get(el) as W | undefined) ?? fallback
}

/** Keeps `dom` for `widget` when the widget it shows draws the same thing. */
function moved<W extends WidgetType>(dom: HTMLElement, widget: W, same: (old: W) => boolean): boolean {
  const old = drawnBy.get(dom)
  if (!(old instanceof (widget.constructor as new (...args: never[]) => W)) || !same(old as W)) return false
  drawnBy.set(dom, widget)
  return true
}

function pressed(el: HTMLElement, run: (e: MouseEvent) => void): void {
  el.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return
    e.preventDefault()
    e.stopPropagation()
    run(e)
  })
}

export class BulletWidget extends WidgetType {
  override eq(): boolean {
    return true
  }
  toDOM(): HTMLElement {
    return element('span', 'cm-bullet', '•')
  }
}

export class RuleWidget extends WidgetType {
  override eq(): boolean {
    return true
  }
  toDOM(): HTMLElement {
    return element('span', 'cm-rule')
  }
}

/** A task's box; pressing it writes "x" or a blank between the brackets of the task at `box`. */
export class CheckboxWidget extends WidgetType {
  constructor(
    readonly done: boolean,
    readonly box: number,
  ) {
    super()
  }
  override eq(other: CheckboxWidget): boolean {
    return other.done === this.done && other.box === this.box
  }
  toDOM(view: EditorView): HTMLElement {
    const el = element('span', 'cm-check' + (this.done ? ' on' : ''))
    el.setAttribute('role', 'checkbox')
    el.setAttribute('aria-checked', String(this.done))
    if (this.done) el.innerHTML = CHECK_SVG
    drawn(el, this)
    pressed(el, () => {
      if (isLocked(view)) return
      const { box, done } = shownBy(el, this)
      const at = box + 1
      view.dispatch({ changes: { from: at, to: at + 1, insert: done ? ' ' : 'x' }, userEvent: 'input' })
    })
    return el
  }
  override updateDOM(dom: HTMLElement): boolean {
    return moved(dom, this, (old) => old.done === this.done)
  }
  override ignoreEvent(): boolean {
    return true
  }
}

export class PictureWidget extends WidgetType {
  constructor(
    readonly alt: string,
    readonly src: string,
    readonly from: number,
  ) {
    super()
  }
  override eq(other: PictureWidget): boolean {
    return other.alt === this.alt && other.src === this.src && other.from === this.from
  }
  toDOM(view: EditorView): HTMLElement {
    const span = element('span', 'cm-pic')
    const img = document.createElement('img')
    img.alt = this.alt
    img.dataset.fileSrc = this.src
    img.draggable = false
    img.addEventListener('load', () => {
      const parent = span.parentElement?.clientWidth || 600
      span.classList.toggle('small', img.naturalWidth > 0 && img.naturalWidth < parent * 0.6)
      view.requestMeasure()
    })
    // WebKit draws a picture that fails as an empty box as wide as the text and tall: a small
    // broken-picture sign with its description stands in for it.
    img.addEventListener('error', () => {
      if (!img.getAttribute('src')) return
      span.classList.add('broken')
      const sign = element('span', 'cm-pic-broken')
      sign.innerHTML = BROKEN_SVG
      if (this.alt) sign.append(document.createTextNode(this.alt))
      sign.title = this.src
      span.querySelector('.cm-pic-broken')?.remove()
      span.append(sign)
      view.requestMeasure()
    })
    img.addEventListener('load', () => {
      span.classList.remove('broken')
      span.querySelector('.cm-pic-broken')?.remove()
    })
    span.append(img)
    liveHooks.hydrate(span)
    if (!img.hasAttribute('src') && !img.classList.contains('img-loading') && !img.classList.contains('img-missing')) img.src = this.src
    drawn(span, this)
    pressed(span, () => {
      view.dispatch({ selection: { anchor: shownBy(span, this).from } })
      view.focus()
    })
    return span
  }
  override updateDOM(dom: HTMLElement): boolean {
    return moved(dom, this, (old) => old.alt === this.alt && old.src === this.src)
  }
  override ignoreEvent(): boolean {
    return true
  }
}

// A formula is drawn again each time its line comes back into view and each time its note
// opens, and KaTeX is most of opening a note full of them: a drawing is kept by its text.
const FORMULAS_KEPT = 1000
const drawnFormulas = new Map<string, string | null>()

function drawFormula(tex: string, display: boolean): string | null {
  try {
    return sanitizeDisplay(katex.renderToString(tex, { throwOnError: false, displayMode: display, trust: false }))
  } catch {
    return null
  }
}

/** KaTeX's drawing of a formula for the page, or null when KaTeX gives up. */
export function formulaHtml(tex: string, display: boolean): string | null {
  const key = `${display ? 'block' : 'inline'}\n${tex}`
  let html = drawnFormulas.get(key)
  if (html === undefined) {
    html = drawFormula(tex, display)
    if (drawnFormulas.size >= FORMULAS_KEPT) drawnFormulas.delete(drawnFormulas.keys().next().value!)
    drawnFormulas.set(key, html)
  }
  return html
}

export class MathWidget extends WidgetType {
  constructor(
    readonly tex: string,
    readonly display: boolean,
    readonly from: number,
    readonly to: number,
  ) {
    super()
  }
  override eq(other: MathWidget): boolean {
    return other.tex === this.tex && other.display === this.display && other.from === this.from && other.to === this.to
  }
  toDOM(view: EditorView): HTMLElement {
    const el = element(this.display ? 'div' : 'span', 'cm-math' + (this.display ? ' cm-math-block' : ''))
    const html = formulaHtml(this.tex, this.display)
    if (html === null) el.textContent = this.tex
    else el.innerHTML = html
    drawn(el, this)
    pressed(el, () => {
      const { from, to } = shownBy(el, this)
      if (!isLocked(view)) openFormulaPanel(view, from, to, el)
    })
    return el
  }
  override updateDOM(dom: HTMLElement): boolean {
    return moved(dom, this, (old) => old.tex === this.tex && old.display === this.display)
  }
  override ignoreEvent(): boolean {
    return true
  }
}

export class DiagramWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly from: number,
    readonly to: number,
    /** The page's colours it is drawn in (`diagramLook`). */
    readonly look = '',
  ) {
    super()
  }
  override eq(other: DiagramWidget): boolean {
    return other.source === this.source && other.from === this.from && other.to === this.to && other.look === this.look
  }
  override get estimatedHeight(): number {
    return 160
  }
  toDOM(view: EditorView): HTMLElement {
    const el = element('div', 'cm-diagram', 'Строю схему…')
    renderDiagram(this.source).then(
      (svg) => {
        el.classList.add('ready')
        el.innerHTML = sanitizeDiagram(svg)
        view.requestMeasure()
      },
      (e) => {
        el.classList.add('bad')
        el.textContent = `Схема не построена: ${diagramError(e)}`
        view.requestMeasure()
      },
    )
    drawn(el, this)
    pressed(el, () => {
      const { from, to } = shownBy(el, this)
      if (!isLocked(view)) openDiagramPanel(view, from, to, el)
    })
    return el
  }
  override updateDOM(dom: HTMLElement): boolean {
    return moved(dom, this, (old) => old.source === this.source && old.look === this.look)
  }
  override ignoreEvent(): boolean {
    return true
  }
}

type Form = 'h' | 'b'

export class LanguageButton extends WidgetType {
  constructor(
    readonly language: string,
    readonly form: Form,
    readonly fenceFrom: number,
  ) {
    super()
  }
  override eq(other: LanguageButton): boolean {
    return other.language === this.language && other.form === this.form && other.fenceFrom === this.fenceFrom
  }
  toDOM(view: EditorView): HTMLElement {
    const el = element('span', `cm-lang cm-lang-${this.form}`, this.language || 'auto')
    el.setAttribute('role', 'button')
    el.title = 'Язык блока кода'
    drawn(el, this)
    pressed(el, () => {
      if (!isLocked(view)) openLanguagePicker(view, shownBy(el, this).fenceFrom, el)
    })
    return el
  }
  override updateDOM(dom: HTMLElement): boolean {
    return moved(dom, this, (old) => old.language === this.language && old.form === this.form)
  }
  override ignoreEvent(): boolean {
    return true
  }
}

export class TitleWidget extends WidgetType {
  constructor(
    readonly title: string,
    readonly form: Form,
  ) {
    super()
  }
  override eq(other: TitleWidget): boolean {
    return other.title === this.title && other.form === this.form
  }
  toDOM(): HTMLElement {
    return element('span', `cm-title cm-title-${this.form}`, this.title)
  }
}

export const COPIED_MS = 1500

export class CopyButton extends WidgetType {
  constructor(
    readonly code: string,
    readonly form: Form,
  ) {
    super()
  }
  override eq(other: CopyButton): boolean {
    return other.code === this.code && other.form === this.form
  }
  toDOM(): HTMLElement {
    const el = element('span', `cm-copy cm-copy-${this.form}`)
    el.setAttribute('role', 'button')
    const show = (done: boolean) => {
      el.classList.toggle('done', done)
      el.innerHTML = done ? CHECK_SVG.replace('width="100%" height="100%"', 'width="13" height="13"') : COPY_SVG
      el.append(document.createTextNode(done ? ' Скопировано' : ' Копировать'))
    }
    show(false)
    pressed(el, () => {
      navigator.clipboard.writeText(this.code).then(
        () => {
          show(true)
          setTimeout(() => show(false), COPIED_MS)
        },
        () => {},
      )
    })
    return el
  }
  override ignoreEvent(): boolean {
    return true
  }
}
