// What the page remembers of accounts between starts: the own display name per server, for the
// lock screens before the server answers, and the local profile's photo.
import { computed, ref } from 'vue'
import type { Account } from '../api'
import { displayName } from '../lib/account'
import { appStore, setRememberName } from './app'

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

/** Who the lock screens show: the own account when it is known, else the signed-in user. */
export const lockPerson = computed(() => {
  const me = appStore.me
  const user = appStore.user
  return { id: me?.id ?? user?.id ?? '', username: me?.username ?? user?.username ?? '', avatar: me?.avatar ?? '' }
})

export const lockName = computed(() => {
  const me = appStore.me
  const full = me ? `${me.firstname} ${me.lastname}`.trim() : ''
  const username = lockPerson.value.username
  return full || (appStore.local ? username : rememberedName(appStore.serverUrl, username))
})

export const serverLine = computed(() => {
  if (appStore.local) return 'Только на этом компьютере'
  try {
    return new URL(appStore.serverUrl).hostname || appStore.serverUrl
  } catch {
    return appStore.serverUrl
  }
})
