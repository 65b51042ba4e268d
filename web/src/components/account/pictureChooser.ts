// The system file chooser for a photo, and the file it gave until the cropper closes.
import { ref } from 'vue'

export function usePictureChooser() {
  const file = ref<File | null>(null)
  function choose(): void {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = 'image/*'
    input.addEventListener('change', () => {
      const picked = input.files?.[0]
      if (picked) file.value = picked
    })
    input.click()
  }
  const close = () => (file.value = null)
  return { file, choose, close }
}
