// What the updates section says for each phase of the updater.
import type { UpdatePhase } from '../../stores/updater'

export interface UpdateRow {
  icon: string
  status: string
  detail: string
  button: string
  busy: boolean
  install: boolean
}

const DAILY = 'Проверка раз в сутки'

export function updateRow(phase: UpdatePhase, newVersion: string, version: string): UpdateRow {
  const row = (icon: string, status: string, detail: string, more: Partial<UpdateRow> = {}): UpdateRow => ({
    icon,
    status,
    detail,
    button: 'Проверить',
    busy: false,
    install: false,
    ...more,
  })
  switch (phase) {
    case 'checking':
      return row('download', 'Проверяю…', DAILY, { busy: true })
    case 'downloading':
      return row('download', 'Загрузка…', DAILY, { busy: true })
    case 'none':
      return row('check', 'Установлена последняя версия', `Velmar ${version}`)
    case 'available':
      return row('download', `Доступна версия ${newVersion}`, `У вас ${version}`, { button: 'Установить…', install: true })
    case 'off':
      return row('alert', 'Обновления не настроены', 'В этой сборке нет ключа обновлений')
    case 'error':
      return row('alert', 'Не удалось проверить', 'Проверьте подключение и повторите')
    default:
      return row('download', `Версия ${version}`, DAILY)
  }
}
