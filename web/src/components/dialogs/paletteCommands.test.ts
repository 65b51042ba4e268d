import { describe, expect, it } from 'vitest'
import { uiSettings } from '../../stores/settings'
import { paletteCommands } from './paletteCommands'

describe('the palette table', () => {
  it('lists the fixed rows, then the generated ones in order', () => {
    const ids = paletteCommands().map((c) => c.id)
    expect(ids.slice(0, 29)).toEqual([
      'note.new',
      'category.new',
      'workspace.new',
      'note.move',
      'note.pin',
      'note.favorite',
      'recents.clear',
      'note.share',
      'note.copy.md',
      'note.export.md',
      'note.export.pdf',
      'settings',
      'lock',
      'join',
      'search',
      'replace',
      'dashboard',
      'account',
      'password',
      'security',
      'sessions',
      'map',
      'files',
      'sidebar',
      'sync',
      'pause',
      'storage',
      'transfer',
      'signout',
    ])
    expect(ids.slice(29)).toEqual([
      'theme.system',
      'theme.light',
      'theme.dark',
      'accent.blue',
      'accent.red',
      'accent.green',
      'accent.yellow',
      'accent.orange',
      'accent.purple',
      'accent.pink',
      'accent.teal',
      'accent.custom',
      'view.toc',
      'note.lock',
      'insert.formula',
      'insert.block',
      'insert.code',
      'insert.table',
      'insert.diagram',
      'sort.manual',
      'sort.name',
      'sort.updated',
      'sort.created',
      'folder.list',
      'folder.board',
    ])
  })
  it('titles the accent rows by their labels and runs the setters', () => {
    const accents = paletteCommands().filter((c) => c.id.startsWith('accent.'))
    expect(accents.map((c) => c.title)).toEqual([
      'Акцент: синий',
      'Акцент: красный',
      'Акцент: зелёный',
      'Акцент: жёлтый',
      'Акцент: оранжевый',
      'Акцент: фиолетовый',
      'Акцент: розовый',
      'Акцент: бирюзовый',
      'Акцент: свой цвет',
    ])
    const byId = (id: string) => paletteCommands().find((c) => c.id === id)!
    byId('accent.green').run()
    expect([uiSettings.accent, byId('accent.green').active?.(), byId('accent.teal').active?.()]).toEqual(['green', true, false])
    expect(document.documentElement.style.getPropertyValue('--accent-l')).toBe('#1b8f5a')
    uiSettings.customAccent = '#7c3aed'
    byId('accent.custom').run()
    expect([uiSettings.accent, byId('accent.custom').active?.()]).toEqual(['custom', true])
    expect(document.documentElement.style.getPropertyValue('--accent-d')).toBe('#9a70e1')
    byId('accent.teal').run()
    expect(document.documentElement.style.getPropertyValue('--accent-l')).toBe('')
  })

  it('hides the inserts without an open note', () => {
    const enabled = paletteCommands().filter((c) => !c.enabled || c.enabled())
    expect(enabled.some((c) => c.id.startsWith('insert.'))).toBe(false)
    expect(enabled.some((c) => c.id === 'note.new')).toBe(true)
  })
})
