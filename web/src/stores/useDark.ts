// `isDark` as a computed value that also follows the system scheme while the component lives.
import { computed, onBeforeUnmount, onMounted, ref, type ComputedRef } from 'vue'
import { isDark } from './appearance'

export function useDark(): ComputedRef<boolean> {
  // isDark reads the system scheme once; the media query's changes make it read again.
  const tick = ref(0)
  const scheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null
  const onScheme = () => tick.value++
  onMounted(() => scheme?.addEventListener('change', onScheme))
  onBeforeUnmount(() => scheme?.removeEventListener('change', onScheme))
  return computed(() => (tick.value, isDark()))
}
