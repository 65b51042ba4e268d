// The core's real display texts of every error kind, printed by the host build's velmar_error_texts,
// through the page's one reader of them: a text changed in the core fails here instead of
// reaching the window in English.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { readError, reportLineText, type ErrorKind } from '../../src/lib/hostErrors'

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
const PROGRAM = process.env.VELMAR_ERROR_TEXTS ?? resolve(REPO, 'build/release/core/tests/velmar_error_texts')
const KINDS = 17

// What each sample is to the page.
const EXPECTED: Record<string, ErrorKind> = {
  refused: 'network',
  timeout: 'network',
  dropped: 'network',
  body: 'network',
  builder: 'network',
  '500': 'server',
  '500 database down': 'server',
  '502 page': 'unavailable',
  '503 empty': 'unavailable',
  '429': 'tooMany',
  '429 second step': 'tooMany',
  '413': 'tooLarge',
  '401': 'session',
  '403': 'refused',
  '404': 'notFound',
  download: 'notFound',
  full: 'diskFull',
  'not a database': 'database',
  json: 'notOurServer',
  unexpected: 'notOurServer',
  'not found': 'notFound',
  'two-factor': 'twoFactorSetup',
  'not signed in': 'session',
  'wrong account': 'wrongAccount',
  message: 'other',
  'sync running': 'syncRunning',
  'storage not set': 'storageNotSet',
  'storage address': 'storageAddress',
  address: 'address',
  'file unavailable': 'notFound',
  transfer: 'tooLarge',
  'cannot move': 'cannotMove',
}

interface Printed {
  kind: number
  sample: string
  text: string
}

function printed(): Printed[] {
  return execFileSync(PROGRAM, { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Printed)
}

// Names that stay Latin in a Russian sentence.
const NAMES = /https?:\/\/|Velmar|PIN/g
const english = (sentence: string) => /[A-Za-z]{3,}/.test(sentence.replace(NAMES, ''))

describe.runIf(existsSync(PROGRAM))("the core's error texts", () => {
  const rows = existsSync(PROGRAM) ? printed() : []

  it('cover every kind, each sample known here', () => {
    expect(new Set(rows.map((r) => r.kind)).size).toBe(KINDS)
    expect(rows.map((r) => r.sample).sort()).toEqual(Object.keys(EXPECTED).sort())
  })

  it.each(rows.map((r) => [r.sample, r.text] as const))('%s: %j reads as its kind, in Russian', (sample, text) => {
    const e = readError(text)
    expect(e.kind).toBe(EXPECTED[sample])
    // The sentence is Russian; English stays in the detail line.
    expect(english(e.text), e.text).toBe(false)
    expect(english(reportLineText(`create "Заметка": ${text}`).split('\n')[0])).toBe(false)
  })

  it('keeps the wait the server asked for', () => {
    const limited = rows.find((r) => r.sample === '429')!
    expect(readError(limited.text).retryAfter).toBe(30)
  })
})
