import { describe, expect, it } from 'vitest'
import { paletteCommands } from './paletteCommands'

describe('the palette table', () => {
  it('lists the fixed rows, then the generated ones in order', () => {
    const ids = paletteCommands().map((c) => c.id)
    expect(ids.slice(0, 29)).toEqual([
      'note.new', 'category.new', 'workspace.new', 'note.move', 'note.pin', 'note.favorite', 'recents.clear', 'note.share',
      'note.copy.md', 'note.export.md', 'note.export.pdf', 'settings', 'lock', 'join', 'search', 'replace', 'dashboard',
      'account', 'password', 'security', 'sessions', 'map', 'files', 'sidebar', 'sync', 'pause', 'storage', 'transfer', 'signout',
    ])
    expect(ids.slice(29)).toEqual([
      'theme.system', 'theme.light', 'theme.dark', 'view.toc', 'note.lock',
      'insert.formula', 'insert.block', 'insert.code', 'insert.table', 'insert.diagram',
      'sort.manual', 'sort.name', 'sort.updated', 'sort.created', 'folder.list', 'folder.board',
    ])
  })
  it('hides the inserts without an open note', () => {
    const enabled = paletteCommands().filter((c) => !c.enabled || c.enabled())
    expect(enabled.some((c) => c.id.startsWith('insert.'))).toBe(false)
    expect(enabled.some((c) => c.id === 'note.new')).toBe(true)
  })
})
