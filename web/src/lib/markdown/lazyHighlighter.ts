import type { HLJSApi, Language, LanguageFn, Mode } from 'highlight.js'
import core from 'highlight.js/lib/core'
import { LANGUAGE_ALIASES } from './highlightLanguages'

// Building every grammar of highlight.js takes a few hundred milliseconds on the page's thread,
// and a note names a few languages at most: each grammar is built the first time a name asks for
// it (with the grammars it embeds), and all of them only when detection has to try every one.
const definitions: Record<string, LanguageFn> = Object.fromEntries(
  Object.entries(
    import.meta.glob<LanguageFn>(['/node_modules/highlight.js/es/languages/*.js', '!**/*.js.js'], {
      eager: true,
      import: 'default',
    }),
  ).map(([path, fn]) => [path.slice(path.lastIndexOf('/') + 1, -'.js'.length), fn]),
)

const ORDER = Object.keys(LANGUAGE_ALIASES)
const OWNER = new Map<string, string>()
for (const name of ORDER) for (const alias of LANGUAGE_ALIASES[name]) OWNER.set(alias.toLowerCase(), name)

/** The language a name means in the full build: its own name first, then the last alias. */
function languageNamed(name: string): string | undefined {
  const key = name.toLowerCase()
  return Object.hasOwn(LANGUAGE_ALIASES, key) ? key : OWNER.get(key)
}

function embeddedNames(language: Language): string[] {
  const names: string[] = []
  const seen = new Set<unknown>()
  const walk = (mode: Mode | string | undefined): void => {
    if (!mode || typeof mode !== 'object' || seen.has(mode)) return
    seen.add(mode)
    const sub = mode.subLanguage
    if (typeof sub === 'string') names.push(sub)
    else if (Array.isArray(sub)) names.push(...sub)
    for (const child of [...(mode.contains ?? []), ...(mode.variants ?? []), mode.starts]) walk(child as Mode | undefined)
  }
  walk(language as Mode)
  return names
}

/** highlight.js as the full build answers, its grammars built on first use. */
export function createHighlighter(): HLJSApi {
  const hljs = core.newInstance()
  const { getLanguage, highlight, highlightAuto } = hljs

  const register = (name: string): void => {
    if (getLanguage(name) || !definitions[name]) return
    hljs.registerLanguage(name, definitions[name])
    // An alias another language takes later in the full build stays that language's.
    for (const alias of LANGUAGE_ALIASES[name] ?? []) {
      const owner = OWNER.get(alias.toLowerCase())
      if (owner && owner !== name) hljs.registerAliases(alias, { languageName: owner })
    }
    for (const embedded of embeddedNames(getLanguage(name)!)) ensure(embedded)
  }
  const ensure = (name: string): void => {
    const language = languageNamed(name)
    if (language) register(language)
  }
  let everyLanguage = false
  const ensureAll = (): void => {
    if (everyLanguage) return
    everyLanguage = true
    for (const name of ORDER) register(name)
  }

  hljs.getLanguage = (name) => {
    ensure(name)
    return getLanguage(name)
  }
  hljs.highlight = ((codeOrLanguage: string, optionsOrCode: unknown, ...rest: unknown[]) => {
    const options = optionsOrCode as { language?: string } | string
    ensure(typeof options === 'string' ? codeOrLanguage : (options?.language ?? ''))
    return (highlight as (...args: unknown[]) => ReturnType<HLJSApi['highlight']>)(codeOrLanguage, optionsOrCode, ...rest)
  }) as HLJSApi['highlight']
  hljs.highlightAuto = (code, subset) => {
    if (subset) for (const name of subset) ensure(name)
    else ensureAll()
    // Tried in the full build's order, which settles ties.
    return highlightAuto(code, subset ?? ORDER)
  }
  hljs.listLanguages = () => {
    ensureAll()
    return ORDER.filter((name) => getLanguage(name))
  }
  return hljs
}
