// File bytes as text, for previews and thumbnails. Files come from anywhere: a strict UTF-8
// reading first, then the same without a character cut at the end, then the Cyrillic code page
// most older Russian files use.

export const TEXT_HEAD = 8192

const utf8 = new TextDecoder('utf-8', { fatal: true })
const cp1251 = new TextDecoder('windows-1251')

function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return utf8.decode(bytes)
  } catch {
    return null
  }
}

/** The text of the first `count` bytes, without a byte-order mark. */
export function bytesText(bytes: Uint8Array, count = TEXT_HEAD): string {
  const head = bytes.subarray(0, count)
  const text = strictUtf8(head) ?? (head.length > 3 ? strictUtf8(head.subarray(0, head.length - 3)) : null) ?? cp1251.decode(head)
  return text.startsWith('\uFEFF') ? text.slice(1) : text
}

/** Strict UTF-8, or null: for names that may be in another code page. */
export function utf8OrNull(bytes: Uint8Array): string | null {
  return strictUtf8(bytes)
}
