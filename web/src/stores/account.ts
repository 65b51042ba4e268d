// What the page remembers of accounts between starts: the own display name per server, for the
// lock screens before the server answers, and the local profile's photo.
import { ref } from 'vue'
import type { Account } from '../api'
import { displayName } from '../lib/account'
import { setRememberName } from './app'

const NAME_KEY = 'velmar:name:'
const PHOTO_KEY = 'velmar:local:avatar'

export function rememberName(server: string, account: Account): void {
  try {
    localStorage.setItem(NAME_KEY + server, JSON.stringify({ username: account.username, name: displayName(account) }))
  } catch {
    // a full or refused storage only costs the name on the next lock screen
  }
}

export function rememberedName(server: string, username: string): string {
  try {
    const stored = JSON.parse(localStorage.getItem(NAME_KEY + server) ?? 'null') as { username?: unknown; name?: unknown } | null
    if (stored && stored.username === username && typeof stored.name === 'string' && stored.name) return stored.name
  } catch {
    // unreadable: the user name serves
  }
  return username
}

function readPhoto(): string | null {
  try {
    return localStorage.getItem(PHOTO_KEY)
  } catch {
    return null
  }
}

export const localPhoto = ref<string | null>(readPhoto())

export function setLocalPhoto(url: string | null): void {
  localPhoto.value = url
  try {
    if (url) localStorage.setItem(PHOTO_KEY, url)
    else localStorage.removeItem(PHOTO_KEY)
  } catch {
    // kept for this page only
  }
}

setRememberName(rememberName)
