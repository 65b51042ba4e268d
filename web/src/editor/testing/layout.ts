// jsdom measures no text: the editor's measuring asks ranges for rectangles, which get empty ones here.
export function stubTextLayout(): void {
  const proto = Range.prototype as unknown as Record<string, unknown>
  proto.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] })
  proto.getBoundingClientRect ??= () => new DOMRect()
}
