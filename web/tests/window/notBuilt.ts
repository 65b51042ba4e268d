// Router commands that still answer "command … is not built yet" in the host's current build;
// the real-window run checks that exactly these do. Empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = [
  'account_clear_avatar', 'account_close_session', 'account_get', 'account_logout_everywhere',
  'account_password', 'account_sessions', 'account_set_avatar', 'account_update', 'activity',
  'add_file', 'backlinks', 'backup_auto', 'backup_db', 'computer_name', 'create_local',
  'create_node', 'data_status', 'delete_node', 'delete_tag', 'export_backup', 'export_markdown',
  'export_note_markdown', 'extract_file', 'extract_folder', 'file_data', 'file_native_thumb',
  'file_usage', 'get_node', 'held_notes', 'import_archive', 'index_put', 'index_reset',
  'index_state', 'index_step', 'link_graph', 'list_nodes', 'local_info', 'lock_biometric',
  'lock_check', 'lock_clear', 'lock_reset', 'lock_set', 'lock_status', 'login', 'logout',
  'migrate_cancel', 'migrate_connect', 'migrate_finish', 'migrate_plan', 'migrate_resolve',
  'migrate_run', 'migrate_set_storage', 'migrate_verify_2fa', 'move_files', 'move_node',
  'offline_user', 'open_file', 'open_local', 'open_offline', 'pending_changes', 'read_text_file',
  'release_held', 'rename_apply', 'rename_plan', 'rename_tag', 'rename_undo', 'reorder_nodes',
  'restore_backup', 'restore_session', 'save_files', 'save_page_pdf', 'search_file_text',
  'search_nodes', 'set_encryption', 'set_order', 'set_storage_base', 'set_web_base',
  'share_delete_invitation', 'share_grant', 'share_grants', 'share_invitations', 'share_invite',
  'share_join', 'share_people', 'share_person', 'share_revoke', 'share_set_level', 'stats',
  'storage_base', 'sync_now', 'thumb_cache_clear', 'thumb_cache_info', 'thumb_cache_limit',
  'thumb_get', 'thumb_put', 'totp_confirm', 'totp_disable', 'totp_request', 'update_node',
  'users_create', 'users_delete', 'users_list', 'verify_2fa', 'web_base', 'wipe_local',
  'write_text_file',
]
