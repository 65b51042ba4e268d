// Attached files as the editor meets them: uploading pasted and dropped files, their links,
// pictures that load from attachments, and the links a click in a note opens.
import { api, errorText, fileByAddress, fileLink, fileStorageInfo, isPictureType, isPlaceholder, LOCAL_UPLOAD_LIMIT, PLACEHOLDER_ORIGIN, UPLOAD_LIMIT } from '../api'
import type { FileIndex, LocalNode } from '../api'
import { confirm, openUrl, revealItemInDir } from '../api/shell'
import { fileTitle, fullName } from '../lib/fileKinds'
import { errorMessage, failureText, readError } from '../lib/hostErrors'
import { appStore, askStorageIfNeeded, loadNodes, scheduleSync, showToast } from '../stores/app'
import { isLocalProfile } from '../stores/settings'
import { listedFileIndex } from '../stores/nodes'

const PICTURE_EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
  'image/avif': 'avif',
}

const GENERIC_NAME = /^image(?:\s*\(\d+\))?\.[^.]+$/i

const two = (n: number) => String(n).padStart(2, '0')

/** The name a file is stored under: its own, or a dated one for the clipboard's generic names. */
export function uploadName(name: string, mime: string, at: Date, index: number): string {
  const own = name.normalize('NFC')
  if (own !== '' && !GENERIC_NAME.test(own)) return own
  const date = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`
  const time = `${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())}`
  const dot = own.lastIndexOf('.')
  const ext = PICTURE_EXTENSIONS[mime.toLowerCase()] ?? (dot >= 0 ? own.slice(dot + 1).toLowerCase() : 'png')
  return `Снимок ${date} ${time}${index === 0 ? '' : ` (${index + 1})`}.${ext}`
}

function uploadFailed(file: File, e: unknown): void {
  askStorageIfNeeded(e)
  if (/^unsupported file type/.test(readError(e).raw)) {
    showToast(
      `«${file.name}»: такой тип файла сервер не принимает (по умолчанию разрешены картинки, видео, аудио, PDF, Word, Excel, PowerPoint, txt, csv, json, yaml, epub, fb2, bat и архивы; список задаётся сервером)`,
      { error: true },
    )
  } else showToast(failureText(`Не удалось добавить «${file.name}»`, e), { error: true })
}

/** Adds the files under the parent, in order; answers the Markdown links of those that were added. */
export async function uploadFiles(files: readonly File[], parentId: string | null): Promise<string[]> {
  const now = new Date()
  const links: string[] = []
  for (const [i, file] of files.entries()) {
    const local = isLocalProfile()
    if (file.size > (local ? LOCAL_UPLOAD_LIMIT : UPLOAD_LIMIT)) {
      const text = local
        ? `«${file.name}» больше 100 МБ: в локальное хранилище добавляются файлы до 100 МБ`
        : `«${file.name}» больше 20 МБ, сервер такие файлы не принимает`
      showToast(text, { error: true })
      continue
    }
    const name = uploadName(file.name, file.type, now, i)
    try {
      const bytes = new Uint8Array(await file.arrayBuffer())
      const added = await api.addFile(bytes, name, file.type, parentId)
      const mime = file.type || fileStorageInfo(added.node).mime
      links.push(fileLink(name, added.url, isPictureType(mime)))
    } catch (e) {
      uploadFailed(file, e)
    }
  }
  if (links.length > 0) {
    await loadNodes()
    scheduleSync()
  }
  return links
}

export function placeholderUrl(id: string): string {
  return PLACEHOLDER_ORIGIN + id
}

/** The file's public address, or null while the storage address is unknown. */
export function publicUrl(node: LocalNode): string | null {
  const base = appStore.storageBase
  const { stored } = fileStorageInfo(node)
  if (!base || !stored) return null
  return `${base.replace(/\/+$/, '')}/${node.user_id}/${stored}`
}

export function fileLinkMarkdown(node: LocalNode): string {
  const address = node.base_ts === null ? placeholderUrl(node.id) : (publicUrl(node) ?? placeholderUrl(node.id))
  return fileLink(fullName(node), address, isPictureType(fileStorageInfo(node).mime))
}

export async function copyFileLink(node: LocalNode): Promise<void> {
  try {
    await navigator.clipboard.writeText(fileLinkMarkdown(node))
    showToast('Ссылка скопирована: вставьте её в любую заметку')
  } catch {
    showToast('Не удалось скопировать ссылку', { error: true })
  }
}

/** The host's word that a file could be a program and is only shown in its folder. */
export const NOT_OPENED_DIRECTLY = 'this type of file is not opened directly'

const PROGRAM_WARNING =
  'Velmar открывает сам только документы, картинки, аудио, видео и архивы. Этот файл может оказаться программой: ' +
  'открыв его, вы её запустите. Открывайте его из папки, только если доверяете тому, кто его прислал.'

/** Shows the file in its folder after a warning, for a type the system would run instead of showing. */
async function offerFolder(node: LocalNode): Promise<void> {
  if (!(await confirm(PROGRAM_WARNING, 'Показать в папке', 'Отмена', { kind: 'warning', title: `«${fileTitle(node)}»` }))) return
  await revealItemInDir(await api.placeFile(node.id))
}

export async function openFileWithSystem(node: LocalNode): Promise<void> {
  try {
    await api.openFile(node.id)
  } catch (e) {
    const text = errorText(e)
    if (text.includes(NOT_OPENED_DIRECTLY)) {
      await offerFolder(node).catch((failed) => showToast(failureText('Не удалось показать файл в папке', failed), { error: true }))
      return
    }
    askStorageIfNeeded(e)
    const storage = readError(e).kind === 'storageNotSet'
    showToast(storage ? 'Укажите адрес хранилища файлов, чтобы скачать файл' : failureText('Не удалось открыть файл', e), { error: true })
  }
}

/** The file index of the current node list, made again only when a file changes. */
export function currentFileIndex(): FileIndex {
  return listedFileIndex()
}

const objectUrls = new Map<string, string>()
const fetching = new Map<string, Promise<string>>()

const versionKey = (node: LocalNode) => `${node.id}:${node.updated_timestamp}`

/** An object address of the file's current bytes; each version is fetched once and kept. */
export function fileObjectUrl(node: LocalNode): Promise<string> {
  const key = versionKey(node)
  const known = objectUrls.get(key)
  if (known) return Promise.resolve(known)
  let running = fetching.get(key)
  if (!running) {
    running = api
      .fileData(node.id)
      .then((bytes) => {
        const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: fileStorageInfo(node).mime || 'application/octet-stream' }))
        objectUrls.set(key, url)
        return url
      })
      .catch((e: unknown) => {
        askStorageIfNeeded(e)
        throw e
      })
      .finally(() => fetching.delete(key))
    fetching.set(key, running)
  }
  return running
}

/**
 * Pictures inside the element that point at attached files show those files. A picture may
 * hold its address in `data-file-src` without a `src`, so that a placeholder is never fetched.
 */
export function hydratePictures(root: Element): void {
  const index = currentFileIndex()
  for (const img of root.querySelectorAll<HTMLImageElement>('img[src], img[data-file-src]')) {
    const address = img.dataset.fileSrc ?? img.getAttribute('src') ?? ''
    const node = fileByAddress(index, address)
    if (!node) {
      // A picture not from the attachments shows its own address.
      if (!img.hasAttribute('src')) img.src = address
      continue
    }
    img.dataset.fileSrc = address
    const cached = objectUrls.get(versionKey(node))
    if (cached) {
      img.src = cached
      continue
    }
    img.classList.add('img-loading')
    fileObjectUrl(node).then(
      (url) => {
        img.src = url
        img.classList.remove('img-loading')
      },
      (e) => {
        img.classList.replace('img-loading', 'img-missing')
        const error = readError(e)
        img.title =
          error.kind === 'storageNotSet'
            ? 'Укажите адрес хранилища файлов, чтобы загрузить картинку'
            : error.kind === 'network'
              ? 'Файл пока недоступен: нет связи с сервером'
              : errorMessage(e)
      },
    )
  }
}

function scrollToAnchor(rest: string): void {
  let id: string
  try {
    id = decodeURIComponent(rest)
  } catch {
    return
  }
  document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' })
}

/** A link clicked in a note: an anchor, an attached file, or a web or mail address for the system. */
export function openNoteLink(address: string): void {
  if (address.startsWith('#')) return scrollToAnchor(address.slice(1))
  const file = fileByAddress(currentFileIndex(), address)
  if (file) {
    void openFileWithSystem(file)
    return
  }
  if (isPlaceholder(address)) {
    showToast('Этот файл уже удалён из заметки', { error: true })
    return
  }
  if (/^(https?|mailto):/i.test(address)) openUrl(address).catch(() => {})
}
