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

/** The diagram colours from the page's theme variables. */
export function diagramThemeVariables(): Record<string, string | boolean> {
  const styles = getComputedStyle(document.documentElement)
  const background = cssValue(styles, '--code-bg', '#e7edf0')
  const paper = cssValue(styles, '--paper', '#fff')
  const ink = cssValue(styles, '--ink', '#123')
  return {
    darkMode: isDark(),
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
export async function renderDiagram(source: string): Promise<string> {
  const mermaid = await loadMermaid()
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme: 'base',
    fontFamily: 'inherit',
    themeVariables: diagramThemeVariables(),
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
