// Popovers and menus close on a press outside them or on Escape, while they are open.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

export function closeOnOutside(element: Ref<HTMLElement | null>, isOpen: () => boolean, close: () => void): void {
  const onPress = (e: PointerEvent) => {
    if (!isOpen()) return
    const inside = element.value && e.target instanceof Node && element.value.contains(e.target)
    if (!inside) close()
  }
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || !isOpen()) return
    e.preventDefault()
    close()
  }
  // Captured, so the press is seen before whatever it lands on reacts to it.
  onMounted(() => {
    window.addEventListener('pointerdown', onPress, true)
    window.addEventListener('keydown', onKey)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('pointerdown', onPress, true)
    window.removeEventListener('keydown', onKey)
  })
}
