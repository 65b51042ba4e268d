import { describe, expect, it } from 'vitest'
import { copyFormerKeys, type KeyStore } from './formerKeys'

/** A Storage over a map; `absent` lists keys whose value reads back as missing. */
function memoryStore(entries: Record<string, string>, absent: string[] = []): KeyStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(entries))
  const names = () => [...data.keys(), ...absent.filter((k) => !data.has(k))]
  return {
    data,
    get length() {
      return names().length
    },
    key: (i) => names()[i] ?? null,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
  }
}

describe('copyFormerKeys', () => {
  it('copies both prefix pairs, keeps the former keys and leaves other keys alone', () => {
    const store = memoryStore({
      'corvindale-desktop:ui': '{"theme":"dark"}',
      'corvindale-desktop:name:https://a': 'anna',
      'corvindale-web:login': 'bob',
      serverUrl: 'https://a',
      'other:x': '1',
    })
    copyFormerKeys(store)
    expect(Object.fromEntries(store.data)).toEqual({
      'corvindale-desktop:ui': '{"theme":"dark"}',
      'corvindale-desktop:name:https://a': 'anna',
      'corvindale-web:login': 'bob',
      serverUrl: 'https://a',
      'other:x': '1',
      'velmar:ui': '{"theme":"dark"}',
      'velmar:name:https://a': 'anna',
      'velmar-web:login': 'bob',
    })
  })

  it('never overwrites a current key, even an empty one', () => {
    const store = memoryStore({ 'corvindale-desktop:ui': 'old', 'velmar:ui': '', 'velmar-web:a': 'mine', 'corvindale-web:a': 'old' })
    copyFormerKeys(store)
    expect(store.data.get('velmar:ui')).toBe('')
    expect(store.data.get('velmar-web:a')).toBe('mine')
  })

  it('writes a former key whose value reads back as absent as the empty text', () => {
    const store = memoryStore({}, ['corvindale-desktop:update'])
    copyFormerKeys(store)
    expect(store.data.get('velmar:update')).toBe('')
  })

  it('ends silently when the storage fails, keeping what was copied', () => {
    const store = memoryStore({ 'corvindale-desktop:a': '1', 'corvindale-desktop:b': '2' })
    let writes = 0
    store.setItem = (k, v) => {
      if (++writes > 1) throw new DOMException('full', 'QuotaExceededError')
      store.data.set(k, v)
    }
    expect(() => copyFormerKeys(store)).not.toThrow()
    expect(store.data.get('velmar:a')).toBe('1')
    expect(store.data.has('velmar:b')).toBe(false)

    const broken: KeyStore = {
      get length(): number {
        throw new Error('storage is switched off')
      },
      key: () => null,
      getItem: () => null,
      setItem: () => {},
    }
    expect(() => copyFormerKeys(broken)).not.toThrow()
  })

  it('runs on the real storage of the page', () => {
    localStorage.clear()
    localStorage.setItem('corvindale-desktop:recent-commands', '["a"]')
    copyFormerKeys(localStorage)
    expect(localStorage.getItem('velmar:recent-commands')).toBe('["a"]')
    expect(localStorage.getItem('corvindale-desktop:recent-commands')).toBe('["a"]')
  })
})
