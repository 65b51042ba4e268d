// A backlink's context as pieces of text: the marked part stands for the link to this note.

export interface ContextPiece {
  text: string
  mark: boolean
}

export function contextPieces(context: string, noteName: string): ContextPiece[] {
  const pieces: ContextPiece[] = []
  const plain = (text: string) => {
    const collapsed = text.replace(/\s+/g, ' ')
    if (collapsed !== '') pieces.push({ text: collapsed, mark: false })
  }
  let rest = context
  for (;;) {
    const open = rest.indexOf('\u0001')
    const close = open < 0 ? -1 : rest.indexOf('\u0002', open + 1)
    if (open < 0 || close < 0) break
    plain(rest.slice(0, open))
    pieces.push({ text: '#' + (noteName || 'эта заметка'), mark: true })
    rest = rest.slice(close + 1)
  }
  plain(rest.replace(/[\u0001\u0002]/g, ''))
  return pieces
}
