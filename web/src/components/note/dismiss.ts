// A footer panel closes on a press outside its element and on Escape.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function useDismiss(root: Ref<HTMLElement | null>, close: () => void): void {
  const outside = (e: MouseEvent) => {
    if (!root.value?.contains(e.target as Node)) close()
  }
  const escape = (e: KeyboardEvent) => {
    if (e.key === 'Escape') close()
  }
  onMounted(() => {
    window.addEventListener('mousedown', outside)
    window.addEventListener('keydown', escape)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('mousedown', outside)
    window.removeEventListener('keydown', escape)
  })
}
