// Extracting from an archive listed in the page into a folder the user picks. The host writes
// each file and refuses paths that leave the folder; such a refusal is named in the result.
import { errorMessage, failureText } from '../../lib/hostErrors'
import { api } from '../../api'
import { openDialog } from '../../api/shell'
import { showToast } from '../../stores/app'
import { sizeText } from '../../api/files'
import { extractFolderName, INFLATE_CAP, type ArchiveEntry, type ArchiveListing } from '../../lib/archive'

/** "Извлечь файл…": the entry alone, under its own name. */
export async function extractEntry(listing: ArchiveListing, entry: ArchiveEntry): Promise<void> {
  const dir = await openDialog({ title: 'Куда извлечь файл', directory: true })
  if (!dir) return
  try {
    await api.extractFile(dir, entry.name, listing.read(entry.path, INFLATE_CAP))
    showToast(`Извлечён файл «${entry.name}»`)
  } catch (e) {
    showToast(failureText('Не удалось извлечь', e), { error: true })
  }
}

const MIB = 1024 * 1024
/** What one "Извлечь всё…" may write: far above real archives, far below a bomb's claim. */
export const EXTRACT_TOTAL = 8 * 1024 * MIB
/** Past this many bytes, an archive unpacking to more than EXTRACT_RATIO times its size is refused. */
const RATIO_FLOOR = 64 * MIB
const EXTRACT_RATIO = 200
/** Skipped files named in the result; the rest are counted. */
const NAMED_SKIPS = 3

/**
 * Why an archive is not extracted at all, judged before anything is written. The declared sizes
 * bound what is written: every entry's reader fails past its declared size.
 */
export function extractRefusal(listing: ArchiveListing): string | null {
  const total = listing.entries.reduce((sum, e) => sum + (e.dir ? 0 : e.size), 0)
  if (total > EXTRACT_TOTAL) return `Архив не извлечён: после распаковки он занял бы ${sizeText(total)}, больше ${sizeText(EXTRACT_TOTAL)}`
  if (total > RATIO_FLOOR && total > EXTRACT_RATIO * Math.max(listing.packed, 1))
    return `Архив не извлечён: он сжат подозрительно сильно (после распаковки ${sizeText(total)}), похоже на архив-бомбу`
  return null
}

/** "Извлечь всё…": every listed file with its path, into a new folder; a failure does not stop the rest. */
export async function extractAll(listing: ArchiveListing, title: string): Promise<void> {
  const refusal = extractRefusal(listing)
  if (refusal) {
    showToast(refusal, { error: true })
    return
  }
  const dir = await openDialog({ title: 'Куда извлечь архив', directory: true })
  if (!dir) return
  let folder: string
  try {
    folder = await api.extractFolder(dir, extractFolderName(title))
  } catch (e) {
    showToast(failureText('Не удалось извлечь', e), { error: true })
    return
  }
  const files = listing.entries.filter((e) => !e.dir)
  // Of two entries under one path, the listing reads the last: the earlier one is never written.
  const lastOfPath = new Map(files.map((e, i) => [e.path, i]))
  const skipped: string[] = []
  let ok = 0
  for (const [i, entry] of files.entries()) {
    if (lastOfPath.get(entry.path) !== i) {
      skipped.push(`«${entry.path}» — в архиве есть ещё файл с этим путём, извлечён последний`)
      continue
    }
    try {
      await api.extractFile(folder, entry.path, listing.read(entry.path, INFLATE_CAP))
      ok++
    } catch (e) {
      // A password-protected, damaged or refused entry fails alone.
      skipped.push(`«${entry.path}» — ${errorMessage(e)}`)
    }
  }
  if (ok < files.length) {
    const named = skipped.slice(0, NAMED_SKIPS).join('; ')
    const more = skipped.length > NAMED_SKIPS ? ` и ещё ${skipped.length - NAMED_SKIPS}` : ''
    showToast(`Извлечено ${ok} из ${files.length}. Пропущены: ${named}${more}`, { error: ok === 0 })
  } else {
    const last = folder
      .replace(/[\\/]+$/, '')
      .split(/[\\/]/)
      .pop()
    showToast(`Извлечено файлов: ${ok}, в папку «${last}»`)
  }
}
