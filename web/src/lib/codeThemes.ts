// The colour themes of highlighted code: token colours for the light and the dark appearance,
// the colours of a dark code block, the theme drawn from the accent, and the stylesheet that
// puts a theme into effect through the root element's data-code attribute.
import { contrastRatio, hexToRgb, rgbToHex } from './colors'
import type { CodeThemeId } from './look'

export const TOKEN_ROLES = ['keyword', 'string', 'number', 'title', 'attr', 'builtin', 'comment', 'add', 'del'] as const
export type TokenRole = (typeof TOKEN_ROLES)[number]
export type TokenColors = Record<TokenRole, string>

export interface BlockColors {
  bg: string
  bar: string
  edge: string
  text: string
}

export interface CodeTheme {
  id: CodeThemeId
  label: string
  light: TokenColors
  dark: TokenColors
  block: BlockColors
}

type Pair = string
/** Cells read "light / dark", in the order of TOKEN_ROLES; "" for a role the theme leaves alone. */
function theme(id: CodeThemeId, label: string, cells: Pair[], block: [string, string, string, string]): CodeTheme {
  const light = {} as TokenColors
  const dark = {} as TokenColors
  TOKEN_ROLES.forEach((role, i) => {
    const [l = '', d = ''] = cells[i] ? cells[i].split(' / ') : []
    light[role] = l
    dark[role] = d
  })
  const [bg, bar, edge, text] = block
  return { id, label, light, dark, block: { bg, bar, edge, text } }
}

export const CODE_THEMES: readonly CodeTheme[] = [
  theme(
    'velmar',
    'Velmar',
    [
      '#0b6b78 / #62c2cb',
      '#9a5b08 / #e8b04a',
      '#6b4fa0 / #b79cf0',
      '#1f5fa8 / #7cb4f5',
      '#a8325e / #f19bb5',
      '#1d7a4d / #7fd1a0',
      '',
      '#1d7a4d / #7fd1a0',
      '#b42318 / #ff8a7a',
    ],
    ['#0e0e0e', '#232323', '#3d3d3d', '#e4e4e4'],
  ),
  theme(
    'github',
    'GitHub',
    [
      '#cf222e / #ff7b72',
      '#0a3069 / #a5d6ff',
      '#0550ae / #79c0ff',
      '#8250df / #d2a8ff',
      '#953800 / #ffa657',
      '#116329 / #7ee787',
      '#6e7781 / #8b949e',
      '#116329 / #7ee787',
      '#82071e / #ffa198',
    ],
    ['#0d1117', '#161b22', '#30363d', '#c9d1d9'],
  ),
  theme(
    'one',
    'Atom One',
    [
      '#a626a4 / #c678dd',
      '#50a14f / #98c379',
      '#986801 / #d19a66',
      '#4078f2 / #61afef',
      '#e45649 / #e06c75',
      '#c18401 / #e6c07b',
      '#8e8f96 / #7f848e',
      '#50a14f / #98c379',
      '#e45649 / #e06c75',
    ],
    ['#282c34', '#21252b', '#3b4048', '#abb2bf'],
  ),
  theme(
    'solarized',
    'Solarized',
    [
      '#859900 / #a4b519',
      '#2aa198 / #35b9af',
      '#d33682 / #e0529a',
      '#268bd2 / #3b9fe6',
      '#b58900 / #d09e0f',
      '#cb4b16 / #e0612a',
      '#839496 / #7b8f94',
      '#859900 / #a4b519',
      '#dc322f / #ee5047',
    ],
    ['#002b36', '#073642', '#12515f', '#93a1a1'],
  ),
  theme(
    'gruvbox',
    'Gruvbox',
    [
      '#9d0006 / #fb4934',
      '#79740e / #b8bb26',
      '#8f3f71 / #d3869b',
      '#b57614 / #fabd2f',
      '#076678 / #83a598',
      '#af3a03 / #fe8019',
      '#928374 / #928374',
      '#79740e / #b8bb26',
      '#9d0006 / #fb4934',
    ],
    ['#282828', '#1d2021', '#3c3836', '#ebdbb2'],
  ),
  theme(
    'catppuccin',
    'Catppuccin (Latte / Mocha)',
    [
      '#8839ef / #cba6f7',
      '#40a02b / #a6e3a1',
      '#fe640b / #fab387',
      '#1e66f5 / #89b4fa',
      '#df8e1d / #f9e2af',
      '#179299 / #94e2d5',
      '#8c8fa1 / #9399b2',
      '#40a02b / #a6e3a1',
      '#d20f39 / #f38ba8',
    ],
    ['#1e1e2e', '#181825', '#313244', '#cdd6f4'],
  ),
  theme(
    'tokyo',
    'Tokyo Night (Day / Night)',
    [
      '#9854f1 / #bb9af7',
      '#587539 / #9ece6a',
      '#b15c00 / #ff9e64',
      '#2e7de9 / #7aa2f7',
      '#8c6c3e / #e0af68',
      '#007197 / #2ac3de',
      '#848cb5 / #7a88cf',
      '#587539 / #9ece6a',
      '#f52a65 / #f7768e',
    ],
    ['#1a1b26', '#16161e', '#292e42', '#a9b1d6'],
  ),
  // The six derived roles are filled from the accent by deriveAccentCodeTheme.
  theme(
    'accent',
    'Цвет акцента',
    ['', '', '', '', '', '', '#6b7a82 / #8a959b', '#1d7a4d / #7fd1a0', '#b42318 / #ff8a7a'],
    ['#1f2124', '#2a2d30', '#3a3e42', '#e4e6e8'],
  ),
]

// ---- OKLab and OKLCH (Björn Ottosson's conversion)

const linear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
const gamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055)

export function hexToOklab(hex: string): [number, number, number] {
  const [r, g, b] = hexToRgb(hex).map((c) => linear(c / 255))
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b)
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b)
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b)
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ]
}

export function oklabHue(hex: string): number {
  const [, a, b] = hexToOklab(hex)
  const h = (Math.atan2(b, a) * 180) / Math.PI
  return h < 0 ? h + 360 : h
}

export function oklchToHex(L: number, C: number, h: number): string {
  const rad = (h * Math.PI) / 180
  const a = C * Math.cos(rad)
  const b = C * Math.sin(rad)
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3
  const rgb = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ]
  return rgbToHex(rgb.map((c) => gamma(Math.min(1, Math.max(0, c))) * 255))
}

// ---- the accent theme

const ACCENT_ROLES: ReadonlyArray<[TokenRole, number]> = [
  ['keyword', 0],
  ['attr', 58],
  ['title', 118],
  ['string', 178],
  ['number', 238],
  ['builtin', 298],
]
const MIN_CONTRAST = 5.2
const MAX_STEPS = 60

/** Six token colours around the hue, each stepped in lightness until it reads on the background. */
export function accentCodeColors(hue: number, dark: boolean): Partial<TokenColors> {
  const background = dark ? '#1f2124' : '#f4f7f8'
  const chroma = dark ? 0.12 : 0.14
  const step = dark ? 0.01 : -0.01
  const out: Partial<TokenColors> = {}
  for (const [role, offset] of ACCENT_ROLES) {
    const h = (hue + offset) % 360
    let L = dark ? 0.8 : 0.47
    let colour = oklchToHex(L, chroma, h)
    for (let i = 0; i < MAX_STEPS && contrastRatio(colour, background) < MIN_CONTRAST; i++) {
      L += step
      colour = oklchToHex(L, chroma, h)
    }
    out[role] = colour
  }
  return out
}

export function deriveAccentCodeTheme(colour: string): void {
  const accent = CODE_THEMES.find((t) => t.id === 'accent')!
  const hue = oklabHue(colour)
  Object.assign(accent.light, accentCodeColors(hue, false))
  Object.assign(accent.dark, accentCodeColors(hue, true))
}

deriveAccentCodeTheme('#02aeb6')

// ---- the stylesheet

const tokens = (colors: TokenColors) =>
  TOKEN_ROLES.filter((role) => colors[role])
    .map((role) => `--tok-${role}: ${colors[role]};`)
    .join(' ')
const blockDecls = (b: BlockColors) => `--code-bg: ${b.bg}; --code-bar: ${b.bar}; --code-edge: ${b.edge};`
const DARK_BLOCK_TARGETS = ['.code-block-wrapper:not(.print-root *)', '.cm-fence']

function darkBlockDecls(t: CodeTheme): string {
  const { text, bg, bar } = t.block
  return [
    tokens(t.dark),
    blockDecls(t.block),
    `--ink: ${text};`,
    `--ink-2: color-mix(in srgb, ${text} 72%, ${bg});`,
    `--ink-3: color-mix(in srgb, ${text} 50%, ${bg});`,
    '--hover: rgb(255 255 255 / 8%);',
    '--hl: var(--accent-d, #62cdd2);',
    `--raised: ${bar};`,
    `color: ${text};`,
  ].join(' ')
}

/** The text of the "syntax-themes" element, one rule per line. */
export function codeThemeCss(): string {
  const lines: string[] = []
  for (const t of CODE_THEMES) {
    if (t.id === 'velmar') continue
    const on = `:root[data-code="${t.id}"]`
    const dark = `${tokens(t.dark)} ${blockDecls(t.block)}`
    lines.push(`${on} { ${tokens(t.light)} }`)
    lines.push(`@media (prefers-color-scheme: dark) { ${on}:not([data-theme="light"]) { ${dark} } }`)
    lines.push(`${on}[data-theme="dark"] { ${dark} }`)
  }
  for (const t of CODE_THEMES) {
    const on = t.id === 'velmar' ? ':root:not([data-code])' : `:root[data-code="${t.id}"]`
    const decls = darkBlockDecls(t)
    const system = DARK_BLOCK_TARGETS.map((target) => `${on}[data-dark-blocks]:not([data-theme]) ${target}`).join(', ')
    const light = DARK_BLOCK_TARGETS.map((target) => `${on}[data-dark-blocks][data-theme="light"] ${target}`).join(', ')
    lines.push(`@media (prefers-color-scheme: light) { ${system} { ${decls} } }`)
    lines.push(`${light} { ${decls} }`)
  }
  return lines.join('\n')
}
