// The real bridge carries answers as JSON, so the fake's answers leave as JSON would bring them.

const jsonRoundTrip = (value: unknown): unknown => (value === undefined ? null : JSON.parse(JSON.stringify(value)))

const isPlain = (value: object) => {
  const proto = Object.getPrototypeOf(value) as unknown
  return (proto === Object.prototype || proto === null || proto === Array.prototype) && typeof (value as { toJSON?: unknown }).toJSON !== 'function'
}

const droppedByJson = (value: unknown) => value === undefined || typeof value === 'function' || typeof value === 'symbol'

function copyOf(value: unknown): unknown {
  if (typeof value === 'string' || typeof value === 'boolean' || value === null) return value
  if (typeof value === 'number') return Number.isFinite(value) ? value + 0 : null
  if (typeof value !== 'object' || !isPlain(value)) return jsonRoundTrip(value)
  if (Array.isArray(value)) return Array.from(value, (item: unknown) => (droppedByJson(item) ? null : copyOf(item)))
  const copy: Record<string, unknown> = {}
  for (const [key, item] of Object.entries(value)) if (!droppedByJson(item)) copy[key] = copyOf(item)
  return copy
}

/**
 * `JSON.parse(JSON.stringify(value))`, undefined as null, without writing the texts out and
 * reading them back: a 1 MB note costs the round trip a hundred milliseconds and more, and a
 * string, which nothing can change, is shared instead.
 */
export function jsonCopy(value: unknown): unknown {
  return value === undefined ? null : copyOf(value)
}
