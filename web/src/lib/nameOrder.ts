// Names in the collator's order, cheaply. At fifty thousand notes the collator's comparisons were
// most of the tree's first walk. Two names made only of common letters, digits, spaces and
// punctuation are compared character by character on units read from the collator itself, with
// runs of digits by value: exactly the collator's order at this strength. Any other name, or an
// engine whose collator the check below finds different, goes to the collator.

/** The one collation of names and tags: Russian, numbers by value, case and accents ignored. */
export const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' })

const LETTERS = 'abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя'
const ALPHABET = ` -_.,:;!?()[]'"«»#&+/0${LETTERS}${LETTERS.toUpperCase()}`
const DIGITS = '0123456789'
/** Longer runs of digits are left to the collator, which reads numbers only so far. */
const RUN_MAX = 30

/** Names the check compares pairwise, both ways, before the units are trusted. */
const CHECKED =
  '| |a|A|а|А|ё|Е|й|и|ъ|ь|я|z|a b|ab|a-b|a_b|a.b|a,b|a(b)|a[b]|«a»|"a"|\'a\'|a#|a&|a+|a/|a!|a?|a:|a;|0|00|1|01|9|10|010|a1|a01|a9|a10|a 1|1a|1 a|1.2|1.10|Заметка 2|заметка 10|Заметка 010|Ёлка|елка|ель|Zz|zZ|Яя 0'.split(
    '|',
  )

const sign = (x: number) => (x < 0 ? -1 : x > 0 ? 1 : 0)

/** Reads each character's unit; false when the collator does not order these characters as units can. */
function readRanks(): boolean {
  const chars = [...ALPHABET].filter((ch) => collator.compare(ch, '') !== 0).sort(collator.compare)
  // Digits are one group of the collator's, with nothing else between them.
  for (const ch of chars) if (!DIGITS.includes(ch) && sign(collator.compare(ch, '0')) !== sign(collator.compare(ch, '9'))) return false
  if (chars.length !== ALPHABET.length) return false
  unitByCode = new Uint16Array(Math.max(...chars.map((ch) => ch.charCodeAt(0))) + 1)
  let unit = 1
  chars.forEach((ch, i) => {
    if (i && collator.compare(chars[i - 1], ch) !== 0) unit++
    unitByCode[ch.charCodeAt(0)] = unit
  })
  for (const a of CHECKED)
    for (const b of CHECKED) {
      const order = compareUnits(a, b)
      if (Number.isNaN(order) || sign(collator.compare(a, b)) !== sign(order)) return false
    }
  return true
}

/** Each known character's unit by its code, equal where the collator finds them equal; 0: unknown. */
let unitByCode = new Uint16Array(0)
/** Longer names are left to the collator: checking them would cost more than it saves. */
const NAME_MAX = 200
const ZERO = 48
const NINE = 57

/** Whether every character from `from` on has its unit, and no run of digits is too long. */
function knownFrom(name: string, from: number): boolean {
  const units = unitByCode
  let run = 0
  for (let i = from; i < name.length; i++) {
    const code = name.charCodeAt(i)
    if (code >= ZERO && code <= NINE) {
      if (++run > RUN_MAX) return false
    } else if (code >= units.length || !units[code]) return false
    else run = 0
  }
  return true
}

/**
 * The order of two names read off the units, without making anything; NaN when a character has
 * no unit. Both names are read to their ends: a character after the first difference (a
 * combining mark) can still change the collator's answer.
 */
function compareUnits(a: string, b: string): number {
  if (a.length > NAME_MAX || b.length > NAME_MAX) return NaN
  const units = unitByCode
  let i = 0
  let j = 0
  let order = 0
  while (i < a.length && j < b.length) {
    const ca = a.charCodeAt(i)
    const cb = b.charCodeAt(j)
    const da = ca >= ZERO && ca <= NINE
    const db = cb >= ZERO && cb <= NINE
    if (da && db) {
      // Numbers by value: leading zeros aside, the longer one is larger, else the first digit that differs.
      while (i < a.length && a.charCodeAt(i) === ZERO) i++
      while (j < b.length && b.charCodeAt(j) === ZERO) j++
      let ea = i
      let eb = j
      while (ea < a.length && a.charCodeAt(ea) >= ZERO && a.charCodeAt(ea) <= NINE) ea++
      while (eb < b.length && b.charCodeAt(eb) >= ZERO && b.charCodeAt(eb) <= NINE) eb++
      if (ea - i > RUN_MAX || eb - j > RUN_MAX) return NaN
      if (ea - i !== eb - j) order = ea - i - (eb - j)
      else for (; i < ea && !order; i++, j++) order = a.charCodeAt(i) - b.charCodeAt(j)
      if (order) break
      continue
    }
    const ua = da ? units[ZERO] : ca < units.length ? units[ca] : 0
    const ub = db ? units[ZERO] : cb < units.length ? units[cb] : 0
    if (!ua || !ub) return NaN
    i++
    j++
    if (ua !== ub) {
      order = ua - ub
      break
    }
  }
  if (!knownFrom(a, i) || !knownFrom(b, j)) return NaN
  return order || a.length - i - (b.length - j)
}

let ready: boolean | undefined

/** Whether the name is ordered without the collator. */
export function isKeyed(name: string): boolean {
  ready ??= readRanks()
  return ready && name.length <= NAME_MAX && knownFrom(name, 0)
}

/** The collator's comparison of two names. */
export function compareNames(a: string, b: string): number {
  if (a === b) return 0
  ready ??= readRanks()
  if (!ready) return collator.compare(a, b)
  const order = compareUnits(a, b)
  return Number.isNaN(order) ? collator.compare(a, b) : order
}
