// Imported first by the entry, so that no store reads the storage before the copy is done.
import { copyFormerKeys } from './formerKeys'

try {
  copyFormerKeys(window.localStorage)
} catch {
  // Reading window.localStorage itself throws where storage is switched off.
}
