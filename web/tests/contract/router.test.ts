// The front end's command table against the host's: the router's table as the host's sources
// declare it (names, keys in order, raw bodies, byte answers), and the shell commands the page
// calls against the bridge's contract.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { commandRows } from '../../src/api/commands'

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
const TABLE = join(REPO, 'desktop/src/router/command_table.cpp')
const BRIDGE = join(REPO, 'desktop/BRIDGE.md')

interface RouterRow {
  command: string
  keys: string
  answer: 'json' | 'bytes' | 'none'
}

function routerTable(): RouterRow[] {
  const source = readFileSync(TABLE, 'utf8')
  const rows = [...source.matchAll(/\{"([a-z0-9_]+)",\s*"([^"]*)",\s*Answer::(Json|Bytes|None),\s*Kind::\w+\}/g)]
  return rows.map(([, command, keys, answer]) => ({ command, keys, answer: answer.toLowerCase() as RouterRow['answer'] }))
}

function ours(): RouterRow[] {
  return commandRows().map((r) => ({ command: r.command, keys: r.body === 'raw' ? 'raw' : r.keys.join(' '), answer: r.answer }))
}

const byName = (rows: RouterRow[]) => [...rows].sort((a, b) => (a.command < b.command ? -1 : 1))

describe.runIf(existsSync(TABLE))("the router's table", () => {
  it('holds the same 115 commands with the same keys and answers', () => {
    const router = routerTable()
    expect(router).toHaveLength(115)
    expect(byName(ours())).toEqual(byName(router))
  })
})

describe.runIf(existsSync(BRIDGE))('the shell commands', () => {
  it('are all in the bridge contract', () => {
    const contract = new Set(
      [...readFileSync(BRIDGE, 'utf8').matchAll(/`(plugin:[a-z]+)\\?\|([a-z_]+)`/g)].map(([, plugin, command]) => `${plugin}|${command}`),
    )
    expect(contract.size).toBeGreaterThan(10)
    const dir = resolve(REPO, 'web/src/api')
    const sources = [join(dir, 'shell.ts'), ...readdirSync(join(dir, 'shell')).map((f) => join(dir, 'shell', f)), join(dir, 'fake/host.ts')]
    const called = new Set(sources.flatMap((f) => [...readFileSync(f, 'utf8').matchAll(/'(plugin:[a-z]+\|[a-z_]+)'/g)].map((m) => m[1])))
    expect(called.size).toBeGreaterThan(8)
    for (const command of called) expect(contract, command).toContain(command)
  })
})
