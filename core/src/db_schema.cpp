// The schema every open brings a file to, and the backfills of tables a file lacks.
//
// File format: an SQLite 3 database (SQLCipher's format when keyed) in WAL mode. No schema
// version is stored: every open runs the whole schema as CREATE ... IF NOT EXISTS and never
// alters or drops anything. Tables:
//   nodes       one row per node; `role` is model::role: 0 team, 1 workspace, 2 category,
//               3 document (a note), 4 resource (an attached file), written in statements as
//               VELMAR_SQL_ROLE_DOCUMENT and VELMAR_SQL_ROLE_RESOURCE; the FTS5 table `search`
//               is keyed by its rowid and kept in step by three triggers (recursive_triggers is
//               on, so INSERT OR REPLACE's removal of the old row fires the delete trigger too)
//   blobs       offline bytes of attached files        held        nodes held back from upload
//   activity    the activity log (AUTOINCREMENT ids)   sync_state  key/value state
//   thumbs      thumbnail cache                        file_index  state of the file text index
//   file_fts    FTS5 text of attached files
// Two partial indexes on `nodes` hold only the rows a sync run looks for among many: those with
// a change to send (idx_nodes_pending) and the attached files (idx_nodes_files). A run seeks
// them instead of reading every note, and writing a synced note touches neither. A query meant
// to use one repeats a term of its WHERE word for word ("dirty = 1", "role = 4").
// The first open that finds `activity` (or `search`) missing backfills it once from the nodes
// already in the file.

#include "db_internal.hpp"

namespace velmar_core::db {

namespace {

constexpr const char* kMainSchema = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
    id TEXT PRIMARY KEY,
    parent_id TEXT,
    user_id TEXT NOT NULL DEFAULT '',
    role INTEGER NOT NULL DEFAULT 3,
    name TEXT NOT NULL,
    description TEXT,
    tags TEXT,
    color INTEGER,
    icon TEXT,
    thumbnail TEXT,
    theme TEXT,
    accessibility INTEGER,
    access INTEGER NOT NULL DEFAULT 0,
    display INTEGER,
    sort_order INTEGER,
    size INTEGER,
    metadata TEXT,
    content TEXT,
    content_compiled TEXT,
    created_ts INTEGER NOT NULL,
    updated_ts INTEGER NOT NULL,
    base_ts INTEGER,
    dirty INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0,
    content_loaded INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_nodes_parent ON nodes(parent_id);
CREATE INDEX IF NOT EXISTS idx_nodes_pending ON nodes(deleted, dirty)
    WHERE base_ts IS NULL OR dirty = 1 OR deleted = 1;
CREATE INDEX IF NOT EXISTS idx_nodes_files ON nodes(updated_ts) WHERE role = 4;
CREATE TABLE IF NOT EXISTS blobs (
    id TEXT PRIMARY KEY,
    data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS held (
    id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts INTEGER NOT NULL,
    kind TEXT NOT NULL,
    node_id TEXT NOT NULL,
    role INTEGER NOT NULL,
    name TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 1,
    src TEXT NOT NULL DEFAULT 'local'
);
CREATE INDEX IF NOT EXISTS idx_activity_ts ON activity(ts);
CREATE INDEX IF NOT EXISTS idx_activity_node ON activity(node_id);
CREATE TABLE IF NOT EXISTS sync_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS thumbs (
    file_id TEXT PRIMARY KEY,
    version TEXT NOT NULL,
    kind TEXT NOT NULL,
    mime TEXT NOT NULL DEFAULT '',
    data BLOB NOT NULL,
    bytes INTEGER NOT NULL,
    used INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_thumbs_used ON thumbs(used);
CREATE TABLE IF NOT EXISTS file_index (
    file_id TEXT PRIMARY KEY,
    version TEXT NOT NULL,
    status TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'none',
    chars INTEGER NOT NULL DEFAULT 0
);
CREATE VIRTUAL TABLE IF NOT EXISTS file_fts USING fts5(
    file_id UNINDEXED, loc UNINDEXED, text, tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

constexpr const char* kSearchSchema = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
    name, description, tags, content, tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS search_ai AFTER INSERT ON nodes WHEN new.deleted = 0 BEGIN
    INSERT INTO search(rowid, name, description, tags, content)
    VALUES (new.rowid, new.name, COALESCE(new.description,''), COALESCE(new.tags,''), COALESCE(new.content,''));
END;
CREATE TRIGGER IF NOT EXISTS search_ad AFTER DELETE ON nodes BEGIN
    DELETE FROM search WHERE rowid = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS search_au AFTER UPDATE OF name, description, tags, content, deleted ON nodes BEGIN
    DELETE FROM search WHERE rowid = old.rowid;
    INSERT INTO search(rowid, name, description, tags, content)
    SELECT new.rowid, new.name, COALESCE(new.description,''), COALESCE(new.tags,''), COALESCE(new.content,'')
    WHERE new.deleted = 0;
END;
)sql";

constexpr const char* kSearchBackfill =
    "INSERT INTO search(rowid, name, description, tags, content) "
    "SELECT rowid, name, COALESCE(description,''), COALESCE(tags,''), COALESCE(content,'') "
    "FROM nodes WHERE deleted = 0;";

// How far apart creation and last update must be for the history backfill to add an "edit".
constexpr std::int64_t kHistoryEditGapMs = 60'000;

Status backfill_history(sqlite3* conn) {
    const std::string sql =
        "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE deleted = 0 ORDER BY created_ts";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    VTRY_ASSIGN(std::vector<LocalNode> nodes, read_nodes(stmt));
    for (const LocalNode& node : nodes) {
        const std::int64_t created = node.node.created_timestamp;
        const std::int64_t updated = node.node.updated_timestamp;
        VTRY(log_activity(conn, created, "create", node, 1, "history"));
        if (static_cast<__int128>(updated) > static_cast<__int128>(created) + kHistoryEditGapMs)
            VTRY(log_activity(conn, updated, "edit", node, 1, "history"));
    }
    return {};
}

// Both backfills look at whether their table existed before this open's scripts ran.
Result<bool> table_missing(sqlite3* conn, const char* probe_sql) {
    VTRY_ASSIGN(std::int64_t missing, query_int(conn, probe_sql));
    return missing != 0;
}

}  // namespace

Status apply_schema(sqlite3* c) {
    VTRY_ASSIGN(bool activity_missing,
                table_missing(c, "SELECT count(*) = 0 FROM sqlite_master WHERE name = 'activity'"));
    VTRY(exec(c, kMainSchema));
    if (activity_missing) VTRY(backfill_history(c));
    VTRY(exec(c, "PRAGMA recursive_triggers = ON;"));
    VTRY_ASSIGN(bool search_missing,
                table_missing(c, "SELECT count(*) = 0 FROM sqlite_master WHERE name = 'search'"));
    VTRY(exec(c, kSearchSchema));
    if (search_missing) VTRY(exec(c, kSearchBackfill));
    return {};
}

}  // namespace velmar_core::db
