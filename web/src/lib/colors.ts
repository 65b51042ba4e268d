// Colour arithmetic of the appearance: hex parsing, HSV and HSL, WCAG 2 contrast, mixing toward
// black or white, and the colours derived from an accent.

export type Rgb = [number, number, number]

/** "#rrggbb" in lower case from three or six hex digits with an optional "#"; null otherwise. */
export function parseHexColor(value: unknown): string | null {
  if (typeof value !== 'string') return null
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim())
  if (!m) return null
  const digits = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1]
  return '#' + digits.toLowerCase()
}

/** Channels 0–255; an unparseable colour counts as black. */
export function hexToRgb(hex: string): Rgb {
  const h = (parseHexColor(hex) ?? '#000000').slice(1)
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb
}

export function rgbToHex(rgb: readonly number[]): string {
  return (
    '#' +
    rgb
      .map((v) =>
        Math.min(255, Math.max(0, Math.floor(v + 0.5)))
          .toString(16)
          .padStart(2, '0'),
      )
      .join('')
  )
}

function hueOf(r: number, g: number, b: number, max: number, delta: number): number {
  if (delta === 0) return 0
  let h: number
  if (max === r) h = ((g - b) / delta) % 6
  else if (max === g) h = (b - r) / delta + 2
  else h = (r - g) / delta + 4
  h *= 60
  return h < 0 ? h + 360 : h
}

export interface Hsv {
  h: number
  s: number
  v: number
}

export function hexToHsv(hex: string): Hsv {
  const [r, g, b] = hexToRgb(hex).map((c) => c / 255)
  const max = Math.max(r, g, b)
  const delta = max - Math.min(r, g, b)
  return { h: hueOf(r, g, b, max, delta), s: max === 0 ? 0 : delta / max, v: max }
}

/** The six 60° sectors shared by HSV and HSL: chroma c, the second largest x, the offset m. */
function fromSectors(h: number, c: number, m: number): string {
  const hh = (((h % 360) + 360) % 360) / 60
  const x = c * (1 - Math.abs((hh % 2) - 1))
  const [r, g, b] = [
    [c, x, 0],
    [x, c, 0],
    [0, c, x],
    [0, x, c],
    [x, 0, c],
    [c, 0, x],
  ][Math.min(5, Math.floor(hh))]
  return rgbToHex([(r + m) * 255, (g + m) * 255, (b + m) * 255])
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const c = v * s
  return fromSectors(h, c, v - c)
}

export interface Hsl {
  h: number
  s: number
  l: number
}

export function hexToHsl(hex: string): Hsl {
  const [r, g, b] = hexToRgb(hex).map((c) => c / 255)
  const max = Math.max(r, g, b)
  const min = Math.min(r, g, b)
  const delta = max - min
  const l = (max + min) / 2
  return { h: hueOf(r, g, b, max, delta), s: delta === 0 ? 0 : delta / (1 - Math.abs(2 * l - 1)), l }
}

export function hslToHex({ h, s, l }: Hsl): string {
  const c = (1 - Math.abs(2 * l - 1)) * s
  return fromSectors(h, c, l - c / 2)
}

export function relativeLuminance(hex: string): number {
  const [r, g, b] = hexToRgb(hex).map((c) => {
    const v = c / 255
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

/** The colour mixed toward black by the share k. */
export function darken(hex: string, k: number): string {
  return rgbToHex(hexToRgb(hex).map((c) => c * (1 - k)))
}

/** The colour mixed toward white by the share k. */
export function lighten(hex: string, k: number): string {
  return rgbToHex(hexToRgb(hex).map((c) => c * (1 - k) + 255 * k))
}

/** The accent as drawn on a dark background: light enough to read, a little less saturated. */
export function darkAccent(hex: string): string {
  const hsl = hexToHsl(hex)
  if (hsl.l >= 0.66) return parseHexColor(hex) ?? '#000000'
  return hslToHex({ h: hsl.h, s: hsl.s * 0.78, l: 0.66 })
}

const DARK_TEXT = '#14262e'

export function textOnAccent(hex: string): string {
  return contrastRatio(hex, DARK_TEXT) >= contrastRatio(hex, '#ffffff') ? DARK_TEXT : '#ffffff'
}
