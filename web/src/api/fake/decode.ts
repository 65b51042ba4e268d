// Header values as the host reads them: only printable ASCII gets through, and the commands
// that take any text percent-decode it.

/** The value the host sees: null (absent) unless every character is printable ASCII or a tab. */
export function readableHeader(value: string | undefined): string | null {
  if (value === undefined) return null
  return /^[\x20-\x7e\t]*$/.test(value) ? value : null
}

/** "%" and two hex digits become that byte, anything else stays; bytes read as UTF-8. */
export function percentDecode(text: string): string {
  const bytes: number[] = []
  for (let i = 0; i < text.length; i++) {
    const hex = text.slice(i + 1, i + 3)
    if (text[i] === '%' && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16))
      i += 2
    } else {
      bytes.push(...new TextEncoder().encode(text[i]))
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes))
}
