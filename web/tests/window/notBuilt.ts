// Router commands that still answer "command … is not built yet" in the host's current build;
// the real-window run checks that exactly these do. Empty once every handler is in.
export const NOT_BUILT_YET: readonly string[] = [
  'extract_file', 'extract_folder', 'file_native_thumb', 'index_put', 'index_reset',
  'index_state', 'index_step', 'open_file', 'read_text_file', 'save_files',
  'search_file_text', 'thumb_cache_clear', 'thumb_cache_info', 'thumb_cache_limit', 'thumb_get',
  'thumb_put', 'write_text_file',
]
