// Names in the collator's order, cheaply. At fifty thousand notes the collator's comparisons were
// most of the tree's first walk. Names made only of common letters, digits, spaces and punctuation
// get a key once, which compares as plain code units in exactly the collator's order: each
// character's rank is read from the collator itself, and a run of digits becomes its value. Any
// other name, or an engine whose collator the check below finds different, goes to the collator.

/** The one collation of names and tags: Russian, numbers by value, case and accents ignored. */
export const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

const LETTERS = 'abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя'
const ALPHABET = ` -_.,:;!?()[]'"«»#&+/0${LETTERS}${LETTERS.toUpperCase()}`
const DIGITS = '0123456789'
/** Longer runs of digits are left to the collator, which reads numbers only so far. */
const RUN_MAX = 30

/** Names the check compares pairwise, both ways, before any key is trusted. */
const CHECKED = [
  '',
  ' ',
  'a',
  'A',
  'а',
  'А',
  'ё',
  'Е',
  'й',
  'и',
  'ъ',
  'ь',
  'я',
  'z',
  'a b',
  'ab',
  'a-b',
  'a_b',
  'a.b',
  'a,b',
  'a(b)',
  'a[b]',
  '«a»',
  '"a"',
  "'a'",
  'a#',
  'a&',
  'a+',
  'a/',
  'a!',
  'a?',
  'a:',
  'a;',
  '0',
  '00',
  '1',
  '01',
  '9',
  '10',
  '010',
  'a1',
  'a01',
  'a9',
  'a10',
  'a 1',
  '1a',
  '1 a',
  '1.2',
  '1.10',
  'Заметка 2',
  'заметка 10',
  'Заметка 010',
  'Ёлка',
  'елка',
  'ель',
  'Zz',
  'zZ',
  'Яя 0',
]

const sign = (x: number) => (x < 0 ? -1 : x > 0 ? 1 : 0)

/** Reads each character's key unit; false when the collator does not order these characters as keys can. */
function readRanks(): boolean {
  const chars = [...ALPHABET].filter((ch) => collator.compare(ch, '') !== 0).sort(collator.compare)
  // Digits are one group of the collator's, with nothing else between them.
  for (const ch of chars) if (!DIGITS.includes(ch) && sign(collator.compare(ch, '0')) !== sign(collator.compare(ch, '9'))) return false
  const units = new Map<string, string>()
  let rank = 0
  chars.forEach((ch, i) => {
    if (i && collator.compare(chars[i - 1], ch) !== 0) rank++
    units.set(ch, String.fromCharCode(0x21 + rank))
  })
  if (units.size !== ALPHABET.length) return false
  unitByCode = new Uint16Array(Math.max(...[...units.keys()].map((ch) => ch.charCodeAt(0))) + 1)
  for (const [ch, unit] of units) unitByCode[ch.charCodeAt(0)] = unit.charCodeAt(0)
  for (const a of CHECKED)
    for (const b of CHECKED) {
      const ka = keyOf(a)
      const kb = keyOf(b)
      if (ka === null || kb === null || sign(collator.compare(a, b)) !== (ka < kb ? -1 : ka > kb ? 1 : 0)) return false
    }
  return true
}

let keyed: boolean | undefined
/** Each keyed character's unit by its code; 0 where a name goes to the collator. */
let unitByCode = new Uint16Array(0)
/** Longer names are left to the collator: their keys would cost more than they save. */
const NAME_MAX = 200
const ZERO = 48
const NINE = 57

function keyOf(name: string): string | null {
  if (name.length > NAME_MAX) return null
  const units = unitByCode
  const out: number[] = []
  for (let i = 0; i < name.length;) {
    const code = name.charCodeAt(i)
    if (code < ZERO || code > NINE) {
      const unit = code < units.length ? units[code] : 0
      if (!unit) return null
      out.push(unit)
      i++
      continue
    }
    // A number: the digits' group, then its length without leading zeros, then its digits.
    let end = i
    while (end < name.length && name.charCodeAt(end) >= ZERO && name.charCodeAt(end) <= NINE) end++
    let from = i
    while (from < end && name.charCodeAt(from) === ZERO) from++
    if (end - from > RUN_MAX) return null
    out.push(units[ZERO], 0x21 + end - from)
    for (let d = from; d < end; d++) out.push(name.charCodeAt(d))
    i = end
  }
  return String.fromCharCode(...out)
}

/** The key of a name, or null when only the collator can place it. */
export function nameKey(name: string): string | null {
  keyed ??= readRanks()
  return keyed ? keyOf(name) : null
}

/** The order of two names given their keys (null: not keyed), as the collator would give it. */
export function compareKeyed(a: string, b: string, ka: string | null, kb: string | null): number {
  if (a === b) return 0
  if (ka === null || kb === null) return collator.compare(a, b)
  return ka < kb ? -1 : ka > kb ? 1 : 0
}

/** The collator's comparison of two names. */
export function compareNames(a: string, b: string): number {
  if (a === b) return 0
  const ka = nameKey(a)
  return compareKeyed(a, b, ka, ka === null ? null : nameKey(b))
}
