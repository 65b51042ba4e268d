// Router commands that still answer "command … is not built yet" in the host's current build;
// the real-window run checks that exactly these do. Empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = [
  'account_clear_avatar', 'account_close_session', 'account_get', 'account_logout_everywhere', 'account_password',
  'account_sessions', 'account_set_avatar', 'account_update', 'backup_auto', 'backup_db',
  'data_status', 'export_backup', 'export_markdown', 'export_note_markdown',
  'import_archive',
  'migrate_cancel', 'migrate_connect', 'migrate_finish',
  'migrate_plan', 'migrate_resolve', 'migrate_run', 'migrate_set_storage', 'migrate_verify_2fa',
  'rename_apply', 'rename_plan', 'rename_undo',
  'restore_backup', 'save_page_pdf', 'share_delete_invitation',
  'share_grant', 'share_grants', 'share_invitations', 'share_invite', 'share_join',
  'share_people', 'share_person', 'share_revoke', 'share_set_level',
  'totp_confirm',
  'totp_disable', 'totp_request', 'users_create', 'users_delete', 'users_list',
]
