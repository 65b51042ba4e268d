// Extracting from an archive listed in the page into a folder the user picks. The host writes
// each file and refuses paths that leave the folder; such a refusal counts as a failure.
import { api, errorText } from '../../api'
import { openDialog } from '../../api/shell'
import { showToast } from '../../stores/app'
import { extractFolderName, INFLATE_CAP, type ArchiveEntry, type ArchiveListing } from '../../lib/archive'

/** "Извлечь файл…": the entry alone, under its own name. */
export async function extractEntry(listing: ArchiveListing, entry: ArchiveEntry): Promise<void> {
  const dir = await openDialog({ title: 'Куда извлечь файл', directory: true })
  if (!dir) return
  try {
    await api.extractFile(dir, entry.name, listing.read(entry.path, INFLATE_CAP))
    showToast(`Извлечён файл «${entry.name}»`)
  } catch (e) {
    showToast(`Не удалось извлечь: ${errorText(e)}`, { error: true })
  }
}

/** "Извлечь всё…": every listed file with its path, into a new folder; a failure does not stop the rest. */
export async function extractAll(listing: ArchiveListing, title: string): Promise<void> {
  const dir = await openDialog({ title: 'Куда извлечь архив', directory: true })
  if (!dir) return
  let folder: string
  try {
    folder = await api.extractFolder(dir, extractFolderName(title))
  } catch (e) {
    showToast(`Не удалось извлечь: ${errorText(e)}`, { error: true })
    return
  }
  const files = listing.entries.filter((e) => !e.dir)
  let ok = 0
  for (const entry of files) {
    try {
      await api.extractFile(folder, entry.path, listing.read(entry.path, INFLATE_CAP))
      ok++
    } catch {
      // Counted below: a password-protected or damaged entry fails alone.
    }
  }
  if (ok < files.length) {
    showToast(`Извлечено ${ok} из ${files.length}: остальные не распаковались (возможно, пароль)`, { error: ok === 0 })
  } else {
    const last = folder.replace(/[\\/]+$/, '').split(/[\\/]/).pop()
    showToast(`Извлечено файлов: ${ok}, в папку «${last}»`)
  }
}
