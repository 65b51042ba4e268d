// The `look` record: fonts, sizes, code display and density. Stored values are read field by
// field; a value of the wrong kind or outside its choices takes that field's default alone.
import { isPlainObject } from './board'

/** The window's colour scheme: the system's, or one of the two always. */
export type Theme = 'system' | 'light' | 'dark'

/** The accent colours offered by name. */
export const accentPresetIds = ['blue', 'red', 'green', 'yellow', 'orange', 'purple', 'pink', 'teal'] as const

export const textFontIds = [
  'literata',
  'lora',
  'pt-serif',
  'source-serif',
  'ibm-plex-serif',
  'ibm-plex-sans',
  'inter',
  'roboto',
  'open-sans',
  'pt-sans',
  'noto-sans',
] as const
export const codeFontIds = [
  'jetbrains-mono',
  'fira-code',
  'source-code-pro',
  'roboto-mono',
  'lilex',
  'victor-mono',
  'cascadia-code',
  'pt-mono',
  'ubuntu-mono',
] as const
export const codeThemeIds = ['velmar', 'github', 'one', 'solarized', 'gruvbox', 'catppuccin', 'tokyo', 'accent'] as const

export type TextFontId = (typeof textFontIds)[number]
export type CodeFontId = (typeof codeFontIds)[number]
export type CodeThemeId = (typeof codeThemeIds)[number]

export interface Look {
  syntax: CodeThemeId
  readFont: TextFontId
  uiFont: TextFontId
  codeFont: CodeFontId
  editorFont: CodeFontId
  readSize: number
  codeSize: number
  zoom: number
  leading: number
  measure: number
  tableFit: boolean
  ligatures: boolean
  wrapCode: boolean
  lineNumbers: boolean
  density: 'normal' | 'compact'
  darkBlocks: boolean
  codeHead: 'always' | 'hover'
}

export const lookDefaults: Readonly<Look> = {
  syntax: 'velmar',
  readFont: 'literata',
  uiFont: 'ibm-plex-sans',
  codeFont: 'jetbrains-mono',
  editorFont: 'jetbrains-mono',
  readSize: 17,
  codeSize: 13,
  zoom: 100,
  leading: 1.72,
  measure: 68,
  tableFit: true,
  ligatures: true,
  wrapCode: false,
  lineNumbers: false,
  density: 'normal',
  darkBlocks: false,
  codeHead: 'always',
}

const LEADING_NAMES: Record<string, number> = { tight: 1.55, normal: 1.72, airy: 1.92 }
const MEASURE_NAMES: Record<string, number> = { narrow: 56, normal: 68, wide: 84, full: 110 }

function oneOf<T extends string>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback
}

function clamped(value: unknown, min: number, max: number, fallback: number, decimals = 0): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  const scale = 10 ** decimals
  return Math.min(max, Math.max(min, Math.round(value * scale) / scale))
}

const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback)

export function normalizeLook(value: unknown): Look {
  const r = isPlainObject(value) ? value : {}
  const d = lookDefaults
  const leading = typeof r.leading === 'string' ? LEADING_NAMES[r.leading] : r.leading
  const measure = typeof r.measure === 'string' ? MEASURE_NAMES[r.measure] : r.measure
  return {
    syntax: oneOf(r.syntax, codeThemeIds, d.syntax),
    readFont: oneOf(r.readFont, textFontIds, d.readFont),
    uiFont: oneOf(r.uiFont, textFontIds, d.uiFont),
    codeFont: oneOf(r.codeFont, codeFontIds, d.codeFont),
    editorFont: oneOf(r.editorFont, codeFontIds, d.editorFont),
    readSize: clamped(r.readSize, 14, 22, d.readSize),
    codeSize: clamped(r.codeSize, 11, 18, d.codeSize),
    zoom: clamped(r.zoom, 80, 140, d.zoom),
    leading: clamped(leading, 1.4, 2.1, d.leading, 2),
    measure: clamped(measure, 50, 110, d.measure),
    tableFit: flag(r.tableFit, d.tableFit),
    ligatures: flag(r.ligatures, d.ligatures),
    wrapCode: flag(r.wrapCode, d.wrapCode),
    lineNumbers: flag(r.lineNumbers, d.lineNumbers),
    density: oneOf(r.density, ['normal', 'compact'] as const, d.density),
    darkBlocks: flag(r.darkBlocks, d.darkBlocks),
    codeHead: oneOf(r.codeHead, ['always', 'hover'] as const, d.codeHead),
  }
}
