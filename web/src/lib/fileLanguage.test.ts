import { describe, expect, it } from 'vitest'
import hljs from 'highlight.js'
import { fileLanguage, HIGHLIGHT_LIMIT, highlightFileText } from './fileLanguage'

describe('fileLanguage', () => {
  it.each([
    ['Dockerfile', 'dockerfile'],
    ['src/Makefile', 'makefile'],
    ['etc/nginx.conf', 'nginx'],
    ['other.conf', 'ini'],
    ['run.CMD', 'dos'],
    ['App.vue', 'xml'],
    ['main.tf', 'hcl'],
    ['a.R', 'r'],
    ['notes.txt', null],
    ['README', null],
  ])('%s → %s', (name, language) => {
    expect(fileLanguage(name)).toBe(language)
  })

  // highlight.js has no HCL: Terraform files are shown plain.
  it('names only languages highlight.js knows, but for HCL', () => {
    const names = [
      'Dockerfile',
      'Makefile',
      'nginx.conf',
      ...'bat ps1 yml json xml css scss js ts py sh ini sql rs go java kt c cpp cs php rb lua md diff swift pl r'.split(' ').map((e) => `x.${e}`),
    ]
    for (const name of names) expect(hljs.getLanguage(fileLanguage(name)!), name).toBeDefined()
  })
})

describe('highlightFileText', () => {
  it('highlights by the name, escaping the text, and leaves long or unknown texts plain', async () => {
    const html = (await highlightFileText('const a = "<b>"', 'x.js'))!
    expect(html).toContain('hljs-keyword')
    expect(html).toContain('&lt;b&gt;')
    expect(await highlightFileText('plain', 'x.txt')).toBeNull()
    expect(await highlightFileText('a'.repeat(HIGHLIGHT_LIMIT + 1), 'x.js')).toBeNull()
    expect(await highlightFileText('x', 'main.tf')).toBeNull()
  })
})
