// Browser-storage keys of the application's former name are brought over to the current prefixes
// at every start. A key that already exists under the new name wins, even when it is empty, and
// the former keys stay where they are.

export const FORMER_PREFIXES: ReadonlyArray<readonly [former: string, current: string]> = [
  ['corvindale-desktop:', 'velmar:'],
  ['corvindale-web:', 'velmar-web:'],
]

/** The part of Storage the copy needs. */
export type KeyStore = Pick<Storage, 'length' | 'key' | 'getItem' | 'setItem'>

export function copyFormerKeys(store: KeyStore): void {
  try {
    // Collect the names first: writing while walking by index would shift the indices.
    const names: string[] = []
    for (let i = 0; i < store.length; i++) {
      const name = store.key(i)
      if (name !== null) names.push(name)
    }
    const present = new Set(names)
    for (const [former, current] of FORMER_PREFIXES) {
      for (const name of names) {
        if (!name.startsWith(former)) continue
        const target = current + name.slice(former.length)
        if (present.has(target)) continue
        store.setItem(target, store.getItem(name) ?? '')
        present.add(target)
      }
    }
  } catch {
    // Storage unavailable or full: the page starts without the former keys.
  }
}
