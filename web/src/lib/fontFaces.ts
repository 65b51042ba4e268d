// The faces of the fonts loaded on demand: one woff2 file per style, weight and subset, taken from
// the fontsource packages. Plain data, so the build configuration can check that every file exists.

export type FontStyle = 'normal' | 'italic'
export type FontSubset = 'cyrillic' | 'latin'

export interface FaceFamily {
  family: string
  /** The package folder and the file names' stem. */
  pkg: string
  stem: string
  italic: boolean
  /** One variable range ("400 700") or the static weights. */
  weights: readonly string[]
  variable: boolean
}

export const SUBSET_RANGES: Readonly<Record<FontSubset, string>> = {
  cyrillic: 'U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116',
  latin:
    'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
}

const variable = (family: string, pkg: string, range: string, italic = true): FaceFamily => ({
  family,
  pkg: `@fontsource-variable/${pkg}`,
  stem: pkg,
  italic,
  weights: [range],
  variable: true,
})
const fixed = (family: string, pkg: string, weights: string[], italic = true): FaceFamily => ({
  family,
  pkg: `@fontsource/${pkg}`,
  stem: pkg,
  italic,
  weights,
  variable: false,
})

export const FACE_FAMILIES: readonly FaceFamily[] = [
  variable('Lora Variable', 'lora', '400 700'),
  fixed('PT Serif', 'pt-serif', ['400', '700']),
  variable('Source Serif 4 Variable', 'source-serif-4', '200 900'),
  fixed('IBM Plex Serif', 'ibm-plex-serif', ['400', '700']),
  variable('Inter Variable', 'inter', '100 900'),
  variable('Roboto Variable', 'roboto', '100 900'),
  variable('Open Sans Variable', 'open-sans', '300 800'),
  fixed('PT Sans', 'pt-sans', ['400', '700']),
  variable('Noto Sans Variable', 'noto-sans', '100 900'),
  variable('Fira Code Variable', 'fira-code', '300 700', false),
  variable('Source Code Pro Variable', 'source-code-pro', '200 900'),
  variable('Roboto Mono Variable', 'roboto-mono', '100 700'),
  variable('Lilex Variable', 'lilex', '100 700'),
  variable('Victor Mono Variable', 'victor-mono', '100 700'),
  fixed('PT Mono', 'pt-mono', ['400'], false),
  fixed('Cascadia Code', 'cascadia-code', ['400', '700']),
  fixed('Ubuntu Mono', 'ubuntu-mono', ['400', '700']),
]

export interface Face {
  family: string
  style: FontStyle
  weight: string
  subset: FontSubset
  /** The file's path under node_modules. */
  path: string
}

export function facesOf(f: FaceFamily): Face[] {
  const styles: FontStyle[] = f.italic ? ['normal', 'italic'] : ['normal']
  const faces: Face[] = []
  for (const style of styles)
    for (const weight of f.weights)
      for (const subset of ['cyrillic', 'latin'] as const) {
        const file = `${f.stem}-${subset}-${f.variable ? 'wght' : weight}-${style}.woff2`
        faces.push({ family: f.family, style, weight, subset, path: `${f.pkg}/files/${file}` })
      }
  return faces
}

export const allFaces = (): Face[] => FACE_FAMILIES.flatMap(facesOf)
