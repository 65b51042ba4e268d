/** The Russian plural on the absolute value: 11–19 take the last form, else by the last digit. */
export function plural(n: number, one: string, few: string, many: string): string {
  const a = Math.abs(n) % 100
  const b = a % 10
  if (a >= 11 && a <= 19) return many
  if (b === 1) return one
  if (b >= 2 && b <= 4) return few
  return many
}
