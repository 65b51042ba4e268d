// Small pieces of the share dialog: the lists' order and copying with its toast.
import { showToast } from '../../stores/app'

export function byCreated<T extends { created: number }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => a.created - b.created)
}

export async function copyText(text: string, what: 'link' | 'code'): Promise<void> {
  try {
    await navigator.clipboard.writeText(text)
    showToast(what === 'link' ? 'Ссылка скопирована' : 'Код скопирован')
  } catch {
    showToast('Не удалось скопировать: разрешите доступ к буферу обмена.', { error: true })
  }
}
