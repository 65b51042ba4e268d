// The command palette's matching: normalised texts, scores, the order of the list and the
// recent commands kept in the page's storage.

export interface PaletteCommand {
  id: string
  group: string
  title: string
  keys?: string
  words: string
  enabled?: () => boolean
  active?: () => boolean
  run: () => void
}

export const RECENT_KEY = 'velmar:recent-commands'
export const RECENT_LIMIT = 6
const NOT_RECENT = 99

/** Lower case, "ё" as "е", anything but letters, digits and white space as a blank, collapsed. */
export function normalize(text: string): string {
  return text
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[^\p{L}\p{N}\s]+/gu, ' ')
    .replace(/\s+/g, ' ')
    .trim()
}

/** Lower is better; null when some word of the query is found nowhere. */
export function scoreCommand(command: Pick<PaletteCommand, 'title' | 'words' | 'group'>, query: string): number | null {
  const words = normalize(query).split(' ').filter(Boolean)
  if (!words.length) return 0
  const title = normalize(command.title)
  const titleWords = title.split(' ')
  const extra = normalize(`${command.words} ${command.group}`)
  let score = 0
  for (const word of words) {
    if (titleWords[0]?.startsWith(word)) continue
    if (titleWords.slice(1).some((w) => w.startsWith(word))) score += 1
    else if (title.includes(word)) score += 3
    else if (extra.includes(word)) score += 6
    else return null
  }
  return score
}

export interface ListedCommand {
  command: PaletteCommand
  section: 'Недавние' | 'Команды'
}

/** The commands to show for the query: enabled ones, ordered and cut as the palette lists them. */
export function listCommands(commands: readonly PaletteCommand[], query: string, recent: readonly string[]): ListedCommand[] {
  const enabled = commands.filter((c) => !c.enabled || c.enabled())
  const rank = (c: PaletteCommand) => {
    const at = recent.indexOf(c.id)
    return at === -1 ? NOT_RECENT : at + 1
  }
  if (!normalize(query)) {
    const recents = recent.map((id) => enabled.find((c) => c.id === id)).filter((c): c is PaletteCommand => !!c)
    const others = enabled.filter((c) => !recent.includes(c.id))
    return [
      ...recents.map((command) => ({ command, section: 'Недавние' as const })),
      ...others.map((command) => ({ command, section: 'Команды' as const })),
    ].slice(0, 8)
  }
  return enabled
    .map((command, order) => ({ command, order, score: scoreCommand(command, query) }))
    .filter((c): c is { command: PaletteCommand; order: number; score: number } => c.score !== null)
    .sort((a, b) => a.score - b.score || rank(a.command) - rank(b.command) || a.order - b.order)
    .slice(0, 12)
    .map(({ command }) => ({ command, section: 'Команды' as const }))
}

export function recentKey(localProfile: boolean): string {
  return localProfile ? `${RECENT_KEY}:local` : RECENT_KEY
}

/** The stored recent ids; an unreadable value is empty, entries that are not texts are dropped. */
export function readRecent(key: string): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? '[]')
    if (!Array.isArray(value)) return []
    return value.filter((v): v is string => typeof v === 'string').slice(0, RECENT_LIMIT)
  } catch {
    return []
  }
}

/** Puts the id first and writes the list back; an unwritable storage is ignored. */
export function recordRecent(key: string, id: string): string[] {
  const list = [id, ...readRecent(key).filter((r) => r !== id)].slice(0, RECENT_LIMIT)
  try {
    localStorage.setItem(key, JSON.stringify(list))
  } catch {
    // kept in memory only for this run
  }
  return list
}
