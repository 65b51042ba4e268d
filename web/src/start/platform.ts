/** Marks the root element "mac" on macOS, so that the styles leave room for its window buttons. */
export function markPlatform(root: HTMLElement, platform: string): void {
  if (/mac/i.test(platform)) root.classList.add('mac')
}
