/** The Russian plural on the absolute value: 11–19 take the last form, else by the last digit. */
export function plural(n: number, one: string, few: string, many: string): string {
  const a = Math.abs(n) % 100
  const b = a % 10
  if (a >= 11 && a <= 19) return many
  if (b === 1) return one
  if (b >= 2 && b <= 4) return few
  return many
}

/** Groups of three digits apart by a narrow no-break space, as Russian writes them, the same in
 * every engine (their own "ru" formats disagree about it), and a decimal comma. */
export function numberText(n: number): string {
  const [whole, fraction] = String(Math.abs(n)).split('.')
  const grouped = whole.replace(/\B(?=(\d{3})+$)/g, '\u202f')
  return (n < 0 ? '−' : '') + grouped + (fraction ? ',' + fraction : '')
}

/** "5 017 элементов": the number as `numberText` writes it, then its word. */
export function counted(n: number, one: string, few: string, many: string): string {
  return `${numberText(n)} ${plural(n, one, few, many)}`
}
