// Router commands that still answer "command … is not built yet" in the host's current build;
// the real-window run checks that exactly these do. Empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = [
  'account_clear_avatar', 'account_close_session', 'account_get', 'account_logout_everywhere', 'account_password',
  'account_sessions', 'account_set_avatar', 'account_update', 'backup_auto', 'backup_db',
  'data_status', 'export_backup', 'export_markdown', 'export_note_markdown', 'extract_file',
  'extract_folder', 'file_native_thumb', 'import_archive', 'index_put', 'index_reset',
  'index_state', 'index_step',
  'open_file', 'read_text_file', 'rename_apply', 'rename_plan', 'rename_undo',
  'restore_backup', 'save_files', 'save_page_pdf', 'search_file_text',
  'thumb_cache_clear',
  'thumb_cache_info', 'thumb_cache_limit', 'thumb_get', 'thumb_put', 'totp_confirm',
  'totp_disable', 'totp_request', 'users_create', 'users_delete', 'users_list',
  'write_text_file',
]
