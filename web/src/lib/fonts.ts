// The typefaces: the text and code font tables with their fallback stacks, the faces fetched when
// a font is first chosen, and the hint about ligatures.
import { FACE_FAMILIES, facesOf, SUBSET_RANGES } from './fontFaces'
import type { CodeFontId, TextFontId } from './look'

export type FontKind = 'serif' | 'sans' | 'mono'

export const FALLBACKS: Readonly<Record<FontKind, string>> = {
  serif: "Charter, 'Iowan Old Style', Georgia, 'Times New Roman', serif",
  sans: "system-ui, -apple-system, 'Segoe UI', sans-serif",
  mono: "'Diagram Glyphs', ui-monospace, 'SF Mono', Menlo, Consolas, monospace",
}

export interface FontChoice<Id extends string = string> {
  id: Id
  label: string
  kind: FontKind
  /** The stack's own families, before the fallbacks of the kind. */
  families: string
  /** The face family fetched on demand; none for the fonts that ship with the page. */
  face?: string
  ligatures?: boolean
}

const text = (id: TextFontId, label: string, kind: 'serif' | 'sans', families: string, face?: string): FontChoice<TextFontId> => ({
  id,
  label,
  kind,
  families,
  face,
})
const code = (id: CodeFontId, label: string, families: string, face: string | undefined, ligatures: boolean): FontChoice<CodeFontId> => ({
  id,
  label,
  kind: 'mono',
  families,
  face,
  ligatures,
})

export const TEXT_FONTS: readonly FontChoice<TextFontId>[] = [
  text('literata', 'Literata', 'serif', "'Literata Variable', Literata"),
  text('lora', 'Lora', 'serif', "'Lora Variable'", 'Lora Variable'),
  text('pt-serif', 'PT Serif', 'serif', "'PT Serif'", 'PT Serif'),
  text('source-serif', 'Source Serif 4', 'serif', "'Source Serif 4 Variable'", 'Source Serif 4 Variable'),
  text('ibm-plex-serif', 'IBM Plex Serif', 'serif', "'IBM Plex Serif'", 'IBM Plex Serif'),
  text('ibm-plex-sans', 'IBM Plex Sans', 'sans', "'IBM Plex Sans'"),
  text('inter', 'Inter', 'sans', "'Inter Variable'", 'Inter Variable'),
  text('roboto', 'Roboto', 'sans', "'Roboto Variable'", 'Roboto Variable'),
  text('open-sans', 'Open Sans', 'sans', "'Open Sans Variable'", 'Open Sans Variable'),
  text('pt-sans', 'PT Sans', 'sans', "'PT Sans'", 'PT Sans'),
  text('noto-sans', 'Noto Sans', 'sans', "'Noto Sans Variable'", 'Noto Sans Variable'),
]

export const CODE_FONTS: readonly FontChoice<CodeFontId>[] = [
  code('jetbrains-mono', 'JetBrains Mono', "'JetBrains Mono'", undefined, true),
  code('fira-code', 'Fira Code', "'Fira Code Variable'", 'Fira Code Variable', true),
  code('source-code-pro', 'Source Code Pro', "'Source Code Pro Variable'", 'Source Code Pro Variable', false),
  code('roboto-mono', 'Roboto Mono', "'Roboto Mono Variable'", 'Roboto Mono Variable', false),
  code('lilex', 'Lilex', "'Lilex Variable'", 'Lilex Variable', true),
  code('victor-mono', 'Victor Mono', "'Victor Mono Variable'", 'Victor Mono Variable', true),
  code('cascadia-code', 'Cascadia Code', "'Cascadia Code'", 'Cascadia Code', true),
  code('pt-mono', 'PT Mono', "'PT Mono'", 'PT Mono', false),
  code('ubuntu-mono', 'Ubuntu Mono', "'Ubuntu Mono'", 'Ubuntu Mono', false),
]

export const fontStack = (font: FontChoice): string => `${font.families}, ${FALLBACKS[font.kind]}`

const findFont = (id: string): FontChoice | undefined => TEXT_FONTS.find((f) => f.id === id) ?? CODE_FONTS.find((f) => f.id === id)

/** The stack of a font id, or of the given fallback font for an id in neither table. */
export function stackOf(id: string, fallback: string): string {
  return fontStack(findFont(id) ?? findFont(fallback)!)
}

// The files are emitted by the build and fetched only when a font is chosen; the build
// configuration checks that every face of the table has its file.
const FILES = import.meta.glob<string>(
  [
    '/node_modules/@fontsource-variable/lora/files/lora-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource/pt-serif/files/pt-serif-{cyrillic,latin}-{400,700}-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/source-serif-4/files/source-serif-4-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource/ibm-plex-serif/files/ibm-plex-serif-{cyrillic,latin}-{400,700}-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/inter/files/inter-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/roboto/files/roboto-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/open-sans/files/open-sans-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource/pt-sans/files/pt-sans-{cyrillic,latin}-{400,700}-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/noto-sans/files/noto-sans-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/fira-code/files/fira-code-{cyrillic,latin}-wght-normal.woff2',
    '/node_modules/@fontsource-variable/source-code-pro/files/source-code-pro-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/roboto-mono/files/roboto-mono-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/lilex/files/lilex-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource-variable/victor-mono/files/victor-mono-{cyrillic,latin}-wght-{normal,italic}.woff2',
    '/node_modules/@fontsource/pt-mono/files/pt-mono-{cyrillic,latin}-400-normal.woff2',
    '/node_modules/@fontsource/cascadia-code/files/cascadia-code-{cyrillic,latin}-{400,700}-{normal,italic}.woff2',
    '/node_modules/@fontsource/ubuntu-mono/files/ubuntu-mono-{cyrillic,latin}-{400,700}-{normal,italic}.woff2',
  ],
  { query: '?url', import: 'default', eager: true },
)

export const fontFileUrl = (path: string): string | undefined => FILES[`/node_modules/${path}`]

const loads = new Map<string, Promise<void>>()

/** Settles once every face of the font has loaded or failed; one load per id for the page's life. */
export function loadFont(id: string): Promise<void> {
  const family = FACE_FAMILIES.find((f) => f.family === findFont(id)?.face)
  if (!family || typeof FontFace === 'undefined' || typeof document === 'undefined' || !document.fonts) return Promise.resolve()
  let load = loads.get(id)
  if (!load) {
    load = Promise.all(
      facesOf(family).map(async (face) => {
        const url = fontFileUrl(face.path)
        if (!url) return
        try {
          const font = new FontFace(face.family, `url(${url}) format('woff2')`, {
            style: face.style,
            weight: face.weight,
            unicodeRange: SUBSET_RANGES[face.subset],
            display: 'swap',
          })
          await font.load()
          document.fonts.add(font)
        } catch {
          // a face that cannot be had leaves its characters to the fallback stack
        }
      }),
    ).then(() => {})
    loads.set(id, load)
  }
  return load
}

/** Why the ligatures switch may show nothing, for the two chosen code fonts; "" when both have them. */
export function ligatureHint(codeFontId: string, editorFontId: string): string {
  const named = CODE_FONTS.filter((f) => f.ligatures).map((f) => f.label)
  const list = `${named.slice(0, -1).join(', ')} и ${named[named.length - 1]}`
  const codeFont = CODE_FONTS.find((f) => f.id === codeFontId)
  const editorFont = CODE_FONTS.find((f) => f.id === editorFontId)
  const has = (f: FontChoice | undefined) => f?.ligatures === true
  if (!has(codeFont) && !has(editorFont)) return `У выбранных шрифтов лигатур нет, они есть у ${list}.`
  if (!has(codeFont)) return `У шрифта блоков кода «${codeFont?.label ?? codeFontId}» лигатур нет.`
  if (!has(editorFont)) return `У шрифта редактора «${editorFont?.label ?? editorFontId}» лигатур нет.`
  return ''
}
