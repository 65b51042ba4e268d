// The file name suggested when a note is saved: safe on every file system, never empty.

const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/g

export function exportFileName(name: string, extension: string): string {
  let base = name.replace(FORBIDDEN, ' ').replace(/ +/g, ' ').trim().replace(/^\.+/, '')
  base = [...base].slice(0, 80).join('').trim()
  return `${base || 'Заметка'}.${extension}`
}
