// Drawing mermaid diagrams. The library is large, so it is loaded on the first diagram.
type Mermaid = typeof import('./mermaidLibrary').default

let library: Promise<Mermaid> | null = null
let drawings = 0

function loadMermaid(): Promise<Mermaid> {
  library ??= import('./mermaidLibrary').then((m) => m.default)
  return library
}

function cssValue(styles: CSSStyleDeclaration, name: string, fallback: string): string {
  return styles.getPropertyValue(name).trim() || fallback
}

function isDark(): boolean {
  const theme = document.documentElement.getAttribute('data-theme')
  if (theme === 'dark') return true
  if (theme === 'light') return false
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false
}

/**
 * The family labels are drawn in, named outright: Mermaid sizes each node box by measuring its
 * label in a scratch element under the body, so an inherited family would be measured in the
 * body's font and drawn in whatever font surrounds the diagram (the reading font in the editor),
 * clipping the text.
 */
function diagramFont(styles: CSSStyleDeclaration): string {
  return cssValue(styles, '--ui', 'system-ui, sans-serif')
}

/** Loads the faces a diagram's text needs (a font's Cyrillic subset loads only when asked for). */
async function fontsFor(family: string, text: string): Promise<void> {
  const fonts = document.fonts as FontFaceSet | undefined
  if (!fonts) return
  try {
    await Promise.all(['400', '600'].map((weight) => fonts.load(`${weight} 16px ${family}`, text)))
  } catch {
    // An unknown family draws in the fallback, which is what it is then measured in too.
  }
}

/** The diagram colours and font from the page's theme variables; `onPaper` takes the light
 * colours whatever the theme, as a print on white paper wants. */
export function diagramThemeVariables(onPaper = false): Record<string, string | boolean> {
  const page = getComputedStyle(document.documentElement)
  const styles = onPaper ? ({ getPropertyValue: (name: string) => (name === '--ui' ? page.getPropertyValue(name) : '') } as CSSStyleDeclaration) : page
  const background = cssValue(styles, '--code-bg', '#e7edf0')
  const paper = cssValue(styles, '--paper', '#fff')
  const ink = cssValue(styles, '--ink', '#123')
  return {
    darkMode: !onPaper && isDark(),
    fontFamily: diagramFont(styles),
    background,
    primaryColor: paper,
    primaryBorderColor: cssValue(styles, '--sea', '#0aa'),
    primaryTextColor: ink,
    secondaryColor: cssValue(styles, '--chrome', '#eef'),
    tertiaryColor: background,
    lineColor: cssValue(styles, '--ink-3', '#789'),
    textColor: ink,
    edgeLabelBackground: background,
    noteBkgColor: paper,
    noteTextColor: ink,
  }
}

/** What a drawing's colours come from: when it changes, drawn diagrams are drawn again. */
export function diagramLook(): string {
  return JSON.stringify(diagramThemeVariables())
}

/** The SVG text of a diagram; a failed drawing leaves none of its scratch elements behind. */
export async function renderDiagram(source: string, onPaper = false): Promise<string> {
  const mermaid = await loadMermaid()
  const themeVariables = diagramThemeVariables(onPaper)
  const fontFamily = String(themeVariables.fontFamily)
  await fontsFor(fontFamily, source)
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme: 'base',
    fontFamily,
    themeVariables,
  })
  const id = `cm-mmd-${++drawings}`
  try {
    const { svg } = await mermaid.render(id, source)
    return svg
  } catch (e) {
    for (const stray of document.querySelectorAll('[id^="dcm-mmd-"]')) stray.remove()
    throw e
  }
}

/** The first line of a drawing's error, as the widget and the panel show it. */
export function diagramError(e: unknown): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : ''
  return text.split('\n')[0].trim() || 'ошибка'
}
