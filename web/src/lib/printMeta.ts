// The line under a printed note's title: its tags and when it was last changed.
import { tagList } from './search'

/** Stamps up to 10^11 are seconds (older records), larger ones milliseconds. */
export function stampMs(stamp: number): number {
  return stamp <= 1e11 ? stamp * 1000 : stamp
}

export function printMetaLine(tags: string | null | undefined, updated: number | null | undefined): string {
  const parts: string[] = []
  const tagText = tagList(tags)
    .map((t) => `#${t}`)
    .join(' ')
  if (tagText) parts.push(tagText)
  if (updated) {
    const date = new Date(stampMs(updated)).toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' })
    parts.push(`Изменено ${date}`)
  }
  return parts.join(' · ')
}
