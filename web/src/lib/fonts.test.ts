import { afterEach, describe, expect, it, vi } from 'vitest'
import { allFaces } from './fontFaces'
import { CODE_FONTS, fontFileUrl, ligatureHint, loadFont, stackOf, TEXT_FONTS } from './fonts'
import { codeFontIds, textFontIds } from './look'

describe('font tables', () => {
  it('hold the ids the look record accepts, with the stacks of their kinds', () => {
    expect(TEXT_FONTS.map((f) => f.id)).toEqual([...textFontIds])
    expect(CODE_FONTS.map((f) => f.id)).toEqual([...codeFontIds])
    expect(stackOf('literata', 'literata')).toBe("'Literata Variable', Literata, Charter, 'Iowan Old Style', Georgia, 'Times New Roman', serif")
    expect(stackOf('inter', 'literata')).toBe("'Inter Variable', system-ui, -apple-system, 'Segoe UI', sans-serif")
    expect(stackOf('nope', 'fira-code')).toBe("'Fira Code Variable', 'Diagram Glyphs', ui-monospace, 'SF Mono', Menlo, Consolas, monospace")
  })

  it('has a file for every face loaded on demand', () => {
    const faces = allFaces()
    expect(faces).toHaveLength(84)
    expect(faces.filter((f) => !fontFileUrl(f.path)).map((f) => f.path)).toEqual([])
  })

  it.each([
    ['source-code-pro', 'pt-mono', 'У выбранных шрифтов лигатур нет, они есть у JetBrains Mono, Fira Code, Lilex, Victor Mono и Cascadia Code.'],
    ['jetbrains-mono', 'pt-mono', 'У шрифта редактора «PT Mono» лигатур нет.'],
    ['ubuntu-mono', 'lilex', 'У шрифта блоков кода «Ubuntu Mono» лигатур нет.'],
    ['jetbrains-mono', 'fira-code', ''],
  ])('hints about ligatures for %s and %s', (code, editor, hint) => {
    expect(ligatureHint(code, editor)).toBe(hint)
  })
})

describe('loading a font', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('fetches nothing for the bundled fonts and shares one load per id', async () => {
    const made: string[] = []
    const added: unknown[] = []
    vi.stubGlobal(
      'FontFace',
      class {
        constructor(
          public family: string,
          public source: string,
          public options: FontFaceDescriptors,
        ) {
          made.push(`${family} ${options.style} ${options.weight}`)
        }
        load() {
          return this.family === 'Lora Variable' && this.options.style === 'italic' ? Promise.reject(new Error('404')) : Promise.resolve(this)
        }
      },
    )
    Object.defineProperty(document, 'fonts', { configurable: true, value: { add: (f: unknown) => added.push(f) } })
    await Promise.all(['literata', 'ibm-plex-sans', 'jetbrains-mono', 'nope'].map(loadFont))
    expect(made).toEqual([])
    const first = loadFont('lora')
    const second = loadFont('lora')
    expect(second).toBe(first)
    await first
    expect(made).toEqual(['Lora Variable normal 400 700', 'Lora Variable normal 400 700', 'Lora Variable italic 400 700', 'Lora Variable italic 400 700'])
    // The italic faces failed and were skipped; the upright ones are in the document.
    expect(added).toHaveLength(2)
  })
})
