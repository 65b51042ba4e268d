// The palette's command table, in the order the list shows them when nothing is typed.
import { ROLE } from '../../api/constants'
import { ACCENT_PRESETS, setAccent, setCustomAccent, setTheme } from '../../stores/appearance'
import { keyLabel } from '../../lib/keys'
import type { PaletteCommand } from '../../lib/palette'
import { canPlace, sortOptions } from '../../lib/rules'
import {
  appStore,
  createAndOpen,
  findReplace,
  moveTarget,
  nodeById,
  nodeMap,
  openSettings,
  openShare,
  openTransfer,
  recentNotes,
  runSync,
  setPaused,
  showDashboard,
  showFiles,
  showMap,
  requestSignOut,
  toggleFavorite,
  togglePin,
} from '../../stores/app'
import { copyNoteMarkdown, exportNote, saveNoteAsPdf } from '../../stores/exportNote'
import { lockNow, lockState } from '../../stores/lock'
import { isNoteLocked, saveSettings, toggleNoteLocked, uiSettings, type Theme } from '../../stores/settings'
import { shellHooks } from '../../stores/shell'
import { clearRecents } from '../sidebar/recents'

export const INSERT_EVENT = 'crvd-insert'

const selected = () => nodeById(appStore.selectedId) ?? null
const selectedId = () => selected()?.id ?? ''
const hasSelected = () => !!selected()
const notFile = () => !!selected() && selected()!.role !== ROLE.resource
const isNote = () => selected()?.role === ROLE.document
const server = () => !appStore.local
const folderSelected = () => selected()?.role === ROLE.workspace || selected()?.role === ROLE.category

/** Whether the selected node may be moved at all (files and teams may not). */
export function selectedMovable(): boolean {
  const node = selected()
  return !!node && canPlace(nodeMap.value, node, null)
}

/** Opens the move dialog for the selected node, when it may be moved. */
export function moveSelected(): void {
  if (selectedMovable()) moveTarget.id = selectedId()
}

function row(
  id: string,
  group: string,
  title: string,
  keys: string | undefined,
  words: string,
  run: () => unknown,
  enabled?: () => boolean,
  active?: () => boolean,
): PaletteCommand {
  return { id, group, title, keys, words, enabled, active, run: () => void run() }
}

function fixedRows(): PaletteCommand[] {
  return [
    row('note.new', 'Заметки', 'Новая заметка', keyLabel('N'), 'создать добавить new note', () => createAndOpen(ROLE.document)),
    row('category.new', 'Заметки', 'Новая категория', undefined, 'папка создать new folder', () => createAndOpen(ROLE.category)),
    row('workspace.new', 'Заметки', 'Новый воркспейс', undefined, 'создать new workspace', () => createAndOpen(ROLE.workspace)),
    row('note.move', 'Заметки', 'Переместить…', keyLabel('M', true), 'перенести move', moveSelected, selectedMovable),
    row('note.pin', 'Заметки', 'Закрепить или открепить', undefined, 'pin пин избранное', () => togglePin(selectedId()), hasSelected),
    row(
      'note.favorite',
      'Заметки',
      'В избранное или убрать из избранного',
      undefined,
      'избранное звезда закладка favorite star bookmark',
      () => toggleFavorite(selectedId()),
      notFile,
    ),
    row(
      'recents.clear',
      'Заметки',
      'Очистить недавние',
      undefined,
      'недавние история очистить сбросить recent history clear',
      () => clearRecents(),
      () => recentNotes.value.length > 0,
    ),
    row(
      'note.share',
      'Заметки',
      'Поделиться…',
      undefined,
      'доступ ссылка публиковать пригласить share link invite access',
      () => openShare(selectedId()),
      () => server() && notFile(),
    ),
    row(
      'note.copy.md',
      'Заметки',
      'Копировать Markdown заметки',
      undefined,
      'скопировать буфер clipboard copy markdown md',
      () => copyNoteMarkdown(selectedId()),
      isNote,
    ),
    row(
      'note.export.md',
      'Заметки',
      'Экспорт заметки в Markdown…',
      undefined,
      'сохранить файл md export markdown скачать',
      () => exportNote(selectedId(), true),
      isNote,
    ),
    row('note.export.pdf', 'Заметки', 'Экспорт заметки в PDF…', undefined, 'сохранить печать pdf print export', () => saveNoteAsPdf(selectedId()), isNote),
    row(
      'settings',
      'Оформление',
      'Настройки: шрифты, размеры, подсветка кода…',
      keyLabel(','),
      'настройки шрифт размер подсветка синтаксиса тема код settings font size syntax highlight',
      () => openSettings(),
    ),
    row('lock', 'Аккаунт', 'Заблокировать приложение', keyLabel('L'), 'блокировка pin пин код touch id заблокировать lock', lockNow, () => lockState.set),
    row('join', 'Заметки', 'Войти по приглашению…', undefined, 'код приглашение join invite code доступ', () => (appStore.joinOpen = true), server),
    row('search', 'Навигация', 'Искать по заметкам', keyLabel('K'), 'найти поиск search find', () => shellHooks.focusSearch()),
    row(
      'replace',
      'Навигация',
      'Найти и заменить во всех заметках…',
      keyLabel('F', true),
      'найти заменить поиск замена replace find regex регулярное',
      () => (findReplace.open = true),
    ),
    row('dashboard', 'Навигация', 'Дашборд', undefined, 'статистика история активность dashboard stats главная', showDashboard),
    row('account', 'Аккаунт', 'Аккаунт: профиль…', undefined, 'аккаунт account profile почта имя фото avatar', () => openSettings('account'), server),
    row('password', 'Аккаунт', 'Сменить пароль…', undefined, 'пароль password сменить change', () => openSettings('account', 'password'), server),
    row(
      'security',
      'Аккаунт',
      'Двухфакторная защита (2FA)…',
      undefined,
      'двухфакторная 2fa totp аутентификатор security безопасность',
      () => openSettings('account', 'totp'),
      server,
    ),
    row(
      'sessions',
      'Аккаунт',
      'Устройства и сессии…',
      undefined,
      'sessions сессии устройства выйти везде devices',
      () => openSettings('account', 'sessions'),
      server,
    ),
    row('map', 'Навигация', 'Карта связей', undefined, 'граф связи ссылки обратные graph map links', showMap),
    row('files', 'Навигация', 'Файлы и вложения', undefined, 'менеджер files attachments', showFiles),
    row('sidebar', 'Навигация', 'Показать или скрыть боковую панель', keyLabel('\\'), 'sidebar дерево', () => shellHooks.toggleSidebar()),
    row('sync', 'Синхронизация', 'Синхронизировать сейчас', undefined, 'sync обновить', runSync, () => server() && !appStore.paused),
    row(
      'pause',
      'Синхронизация',
      appStore.paused ? 'Возобновить синхронизацию' : 'Поставить синхронизацию на паузу',
      undefined,
      'pause resume',
      () => setPaused(!appStore.paused),
      server,
    ),
    row('storage', 'Синхронизация', 'Хранилище файлов…', undefined, 'cdn адрес storage', () => (appStore.storagePrompt = true), server),
    row('transfer', 'Данные', 'Экспорт и импорт…', undefined, 'резервная копия бэкап backup export import markdown', () => openTransfer()),
    row('signout', 'Аккаунт', 'Выйти', undefined, 'logout sign out', requestSignOut),
  ]
}

const THEMES: Array<[Theme, string, string]> = [
  ['system', 'как в системе', 'авто auto'],
  ['light', 'светлая', 'light день'],
  ['dark', 'тёмная', 'dark ночь'],
]

const INSERTS: Array<[string, string, string]> = [
  ['formula', 'Вставить формулу', 'формула math latex tex katex'],
  ['block', 'Вставить блок-формулу', 'формула блок math latex tex katex'],
  ['code', 'Вставить блок кода', 'код блок code fence программа'],
  ['table', 'Вставить таблицу', 'таблица table строки столбцы'],
  ['diagram', 'Вставить схему', 'схема диаграмма mermaid блок-схема'],
]

function generatedRows(): PaletteCommand[] {
  const rows: PaletteCommand[] = THEMES.map(([theme, label, words]) =>
    row(
      `theme.${theme}`,
      'Оформление',
      `Тема: ${label}`,
      undefined,
      words,
      () => setTheme(theme),
      undefined,
      () => uiSettings.theme === theme,
    ),
  )
  for (const preset of ACCENT_PRESETS)
    rows.push(
      row(
        `accent.${preset.id}`,
        'Оформление',
        `Акцент: ${preset.label.toLowerCase()}`,
        undefined,
        'цвет accent color',
        () => setAccent(preset.id),
        undefined,
        () => uiSettings.accent === preset.id,
      ),
    )
  rows.push(
    row(
      'accent.custom',
      'Оформление',
      'Акцент: свой цвет',
      undefined,
      'цвет accent color custom',
      () => setCustomAccent(uiSettings.customAccent),
      undefined,
      () => uiSettings.accent === 'custom',
    ),
    row(
      'view.toc',
      'Оформление',
      'Оглавление заметки: показать или скрыть',
      undefined,
      'содержание оглавление toc заголовки',
      () => {
        uiSettings.toc = !uiSettings.toc
        saveSettings()
      },
      undefined,
      () => uiSettings.toc,
    ),
    row(
      'note.lock',
      'Оформление',
      'Защитить заметку от изменений / разрешить правки',
      undefined,
      'замок защита чтение lock read only режим просмотра',
      () => toggleNoteLocked(selectedId()),
      isNote,
      () => isNote() && isNoteLocked(selectedId()),
    ),
  )
  for (const [detail, title, words] of INSERTS)
    rows.push(
      row(
        `insert.${detail}`,
        'Вставка',
        title,
        undefined,
        words,
        () => window.dispatchEvent(new CustomEvent(INSERT_EVENT, { detail })),
        () => isNote() && !isNoteLocked(selectedId()),
      ),
    )
  for (const o of sortOptions)
    rows.push(
      row(
        `sort.${o.id}`,
        'Дерево',
        `Порядок в дереве: ${o.label.toLowerCase()}`,
        undefined,
        'сортировка sort',
        () => {
          uiSettings.sort = o.id
          saveSettings()
        },
        undefined,
        () => uiSettings.sort === o.id,
      ),
    )
  for (const [view, label] of [
    ['list', 'список'],
    ['board', 'доска'],
  ] as const)
    rows.push(
      row(
        `folder.${view}`,
        'Дерево',
        `Папка как ${label}`,
        undefined,
        'kanban канбан вид view',
        () => {
          uiSettings.folderView = view
          saveSettings()
        },
        folderSelected,
        () => uiSettings.folderView === view,
      ),
    )
  return rows
}

export function paletteCommands(): PaletteCommand[] {
  return [...fixedRows(), ...generatedRows()]
}
