import { describe, expect, it } from 'vitest'
import { lookDefaults, normalizeLook } from './look'
import { readSettingsFile, settingsFileText } from './settingsFile'

const file = (record: Record<string, unknown>) => JSON.stringify({ format: 'velmar-settings', version: 1, ...record })

describe('settingsFileText', () => {
  it('writes the members in order with two spaces and a final line break', () => {
    const look = normalizeLook({})
    expect(settingsFileText('dark', 'blue', '#7c3aed', look)).toBe(
      `{\n  "format": "velmar-settings",\n  "version": 1,\n  "theme": "dark",\n  "accent": "blue",\n  "look": ${JSON.stringify(look, null, 2).replace(/\n/g, '\n  ')}\n}\n`,
    )
  })

  it('carries the custom colour only for a custom accent, in lower case', () => {
    const text = settingsFileText('system', 'custom', '#AABBCC', normalizeLook({}))
    expect(Object.keys(JSON.parse(text))).toEqual(['format', 'version', 'theme', 'accent', 'accentCustom', 'look'])
    expect(JSON.parse(text).accentCustom).toBe('#aabbcc')
  })

  it('reads back what it wrote', () => {
    const look = normalizeLook({ readSize: 20, syntax: 'github' })
    expect(readSettingsFile(settingsFileText('light', 'custom', '#123456', look))).toEqual({
      ok: true,
      settings: { theme: 'light', accent: 'custom', accentCustom: '#123456', look },
    })
  })
})

describe('readSettingsFile', () => {
  it.each([
    ['not JSON', '{"format":', 'Это не файл настроек: не удаётся прочитать JSON.'],
    ['another format', file({ format: 'other' }), 'Это не файл настроек Velmar.'],
    ['an array', '[1, 2]', 'Это не файл настроек Velmar.'],
    ['a number', '42', 'Это не файл настроек Velmar.'],
    ['no format', '{}', 'Это не файл настроек Velmar.'],
  ])('refuses %s', (_, text, message) => {
    expect(readSettingsFile(text)).toEqual({ ok: false, message })
  })

  it.each([
    ['a later version with a theme', file({ version: 7, theme: 'dark' }), { theme: 'dark' }],
    ['the former format name', file({ format: 'corvindale-desktop-settings', theme: 'light' }), { theme: 'light' }],
    ['an unknown theme', file({ theme: 'sepia' }), {}],
    ['a preset accent', file({ accent: 'red' }), { accent: 'red' }],
    ['custom without a colour', file({ accent: 'custom' }), {}],
    ['custom with an unparsable colour', file({ accent: 'custom', accentCustom: 'red;}' }), {}],
    ['custom with a short colour', file({ accent: 'custom', accentCustom: '#ABC' }), { accent: 'custom', accentCustom: '#aabbcc' }],
    ['grey', file({ accent: 'grey' }), { accent: 'custom', accentCustom: '#666666' }],
    ['an unknown accent', file({ accent: 'gold' }), {}],
  ])('reads %s', (_, text, taken) => {
    expect(readSettingsFile(text)).toEqual({ ok: true, settings: { look: { ...lookDefaults }, ...taken } })
  })

  it('normalises a hostile look field by field', () => {
    const text = `{"format":"velmar-settings","__proto__":{"theme":"dark"},"look":{"__proto__":{"zoom":1},"readFont":"x'; } body { display:none","readSize":1e9,"codeSize":{"n":12},"zoom":120}}`
    const result = readSettingsFile(text)
    expect(result).toEqual({ ok: true, settings: { look: { ...lookDefaults, readSize: 22, zoom: 120 } } })
    expect(({} as Record<string, unknown>).theme).toBeUndefined()
  })
})
