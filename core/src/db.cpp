// The database file, its schema, the key/value state and the node rows.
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

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "db_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

constexpr std::int64_t kNoTestClock = INT64_MIN;
std::atomic<std::int64_t> g_test_clock{kNoTestClock};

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

Status read_node_row_into(const Stmt& s, LocalNode& local) {
    model::Node& n = local.node;
    VTRY(s.read_text(0, n.id));
    VTRY(s.read_opt_text(1, n.parent_id));
    VTRY(s.read_text(2, n.user_id));
    VTRY_ASSIGN(n.role, s.integer(3));
    VTRY(s.read_text(4, n.name));
    VTRY(s.read_opt_text(5, n.description));
    VTRY(s.read_opt_text(6, n.tags));
    VTRY_ASSIGN(n.color, s.opt_integer(7));
    VTRY(s.read_opt_text(8, n.icon));
    VTRY(s.read_opt_text(9, n.thumbnail));
    VTRY(s.read_opt_text(10, n.theme));
    VTRY_ASSIGN(n.accessibility, s.opt_integer(11));
    VTRY_ASSIGN(n.access, s.integer(12));
    VTRY_ASSIGN(n.display, s.opt_integer(13));
    VTRY_ASSIGN(n.order, s.opt_integer(14));
    VTRY_ASSIGN(n.size, s.opt_integer(15));
    VTRY_ASSIGN(std::optional<std::string_view> metadata, s.opt_text_view(16));
    n.metadata.reset();
    if (metadata) {
        // Unreadable metadata is not an error: the node reads without it.
        model::Json parsed = model::parse_bounded(*metadata);
        if (!parsed.is_discarded()) n.metadata = std::move(parsed);
    }
    VTRY(s.read_opt_text(17, n.content));
    VTRY(s.read_opt_text(18, n.content_compiled));
    VTRY_ASSIGN(n.created_timestamp, s.integer(19));
    VTRY_ASSIGN(n.updated_timestamp, s.integer(20));
    VTRY_ASSIGN(local.base_ts, s.opt_integer(21));
    VTRY_ASSIGN(std::int64_t dirty, s.integer(22));
    VTRY_ASSIGN(std::int64_t deleted, s.integer(23));
    VTRY_ASSIGN(std::int64_t content_loaded, s.integer(24));
    local.dirty = dirty != 0;
    local.deleted = deleted != 0;
    local.content_loaded = content_loaded != 0;
    return {};
}

namespace {

// Text that SQLite would store but no reader could read back is refused before it is written.
Status check_text(std::string_view field, std::string_view text) {
    if (text::is_valid_utf8(text)) return {};
    return binding_error("the node's " + std::string(field) + " is not valid UTF-8");
}

Status check_opt_text(std::string_view field, const std::optional<std::string>& text) {
    return text ? check_text(field, *text) : Status();
}

Status check_node_texts(const model::Node& n) {
    VTRY(check_text("id", n.id));
    VTRY(check_opt_text("parent_id", n.parent_id));
    VTRY(check_text("user_id", n.user_id));
    VTRY(check_text("name", n.name));
    VTRY(check_opt_text("description", n.description));
    VTRY(check_opt_text("tags", n.tags));
    VTRY(check_opt_text("icon", n.icon));
    VTRY(check_opt_text("thumbnail", n.thumbnail));
    VTRY(check_opt_text("theme", n.theme));
    VTRY(check_opt_text("content", n.content));
    VTRY(check_opt_text("content_compiled", n.content_compiled));
    return {};
}

Result<std::optional<LocalNode>> node_by_id(sqlite3* conn, std::string_view id) {
    static const std::string sql =
        "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE id = ?1";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, id);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<LocalNode>();
    std::optional<LocalNode> node(std::in_place);
    VTRY(read_node_row_into(stmt, *node));
    return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clock

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since_epoch = t.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
    return secs.count() * 1000 + nanos.count() / 1'000'000;
}

std::int64_t now_ms() {
    const std::int64_t fixed = g_test_clock.load(std::memory_order_relaxed);
    if (fixed != kNoTestClock) return fixed;
    return unix_ms(std::chrono::system_clock::now());
}

void set_test_clock(std::optional<std::int64_t> fixed_ms) {
    g_test_clock.store(fixed_ms ? *fixed_ms : kNoTestClock, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Shared routines of the store's sources

Error broken_handle_error() {
    return Error::database(0, "the database handle was closed after an internal fault");
}

Error sqlite_error(sqlite3* conn, int rc) {
    if (conn) return Error::database(sqlite3_extended_errcode(conn), sqlite3_errmsg(conn));
    return Error::database(rc, sqlite3_errstr(rc));
}

Error binding_error(std::string text) { return Error::database(0, std::move(text)); }

namespace {
constexpr char kCacheName[] = "velmar.stmt_cache";
}

StmtCache* StmtCache::of(sqlite3* conn) {
    return static_cast<StmtCache*>(sqlite3_get_clientdata(conn, kCacheName));
}

void StmtCache::attach_to(sqlite3* conn) {
    sqlite3_set_clientdata(conn, kCacheName, this, nullptr);
}

StmtCache::Entry* StmtCache::take(sqlite3* conn, std::string_view sql, int& rc) {
    rc = SQLITE_OK;
    auto found = entries_.find(sql);
    if (found != entries_.end()) {
        if (found->second.in_use) return nullptr;
        found->second.in_use = true;
        return &found->second;
    }
    if (entries_.size() >= kMaxEntries) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()),
                            SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    Entry& entry = entries_[std::string(sql)];
    entry.stmt = stmt;
    entry.in_use = true;
    return &entry;
}

void StmtCache::clear() {
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
    entries_.clear();
}

Result<Stmt> Stmt::prepare(sqlite3* conn, std::string_view sql) {
    if (StmtCache* cache = StmtCache::of(conn)) {
        int rc = SQLITE_OK;
        if (StmtCache::Entry* entry = cache->take(conn, sql, rc)) {
            Stmt cached(conn, entry->stmt);
            cached.cached_ = entry;
            return cached;
        }
        if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return sqlite_error(conn, rc);
    }
    if (!stmt) return binding_error("the statement is empty");
    return Stmt(conn, stmt);
}

Stmt::~Stmt() {
    if (!stmt_) return;
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->in_use = false;
    } else if (owned_) {
        sqlite3_finalize(stmt_);
    }
}

Stmt& Stmt::bind_text(int index, std::string_view text) {
    // A null pointer would bind NULL; an empty text must stay an empty text.
    note_bind(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Stmt& Stmt::bind_opt_text(int index, const std::optional<std::string>& text) {
    return text ? bind_text(index, *text) : bind_null(index);
}

Stmt& Stmt::bind_int(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Stmt& Stmt::bind_opt_int(int index, std::optional<std::int64_t> value) {
    return value ? bind_int(index, *value) : bind_null(index);
}

Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
    note_bind(sqlite3_bind_blob64(stmt_, index, bytes.data() ? bytes.data() : "", bytes.size(),
                                  SQLITE_TRANSIENT));
    return *this;
}

Stmt& Stmt::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Stmt::step() {
    if (bind_rc_ != SQLITE_OK) return sqlite_error(conn_, bind_rc_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(conn_, rc);
}

Status Stmt::run() {
    for (;;) {
        VTRY_ASSIGN(bool has_row, step());
        if (!has_row) return {};
    }
}

void Stmt::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_rc_ = SQLITE_OK;
}

Error Stmt::column_type_error(int col, const char* expected) const {
    static constexpr const char* kTypeNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
    const int type = sqlite3_column_type(stmt_, col);
    const char* name = sqlite3_column_name(stmt_, col);
    return binding_error("invalid column type " +
                         std::string(type >= 1 && type <= 5 ? kTypeNames[type] : "?") +
                         " at index " + std::to_string(col) + " (" + (name ? name : "?") +
                         "), expected " + expected);
}

Result<std::string> Stmt::text(int col) const {
    std::string value;
    VTRY(read_text(col, value));
    return value;
}

Status Stmt::read_text(int col, std::string& out) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return column_type_error(col, "TEXT");
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    out.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    if (!text::is_valid_utf8(out)) {
        const char* name = sqlite3_column_name(stmt_, col);
        return binding_error("invalid UTF-8 text at index " + std::to_string(col) + " (" +
                             (name ? name : "?") + ")");
    }
    return {};
}

Status Stmt::read_opt_text(int col, std::optional<std::string>& out) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) {
        out.reset();
        return {};
    }
    if (!out) out.emplace();
    return read_text(col, *out);
}

Result<std::optional<std::string_view>> Stmt::opt_text_view(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<std::string_view>();
    if (type != SQLITE_TEXT) return binding_error("a text column holds another type");
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return std::optional<std::string_view>(
        std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
    VTRY_ASSIGN(std::string value, text(col));
    return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Stmt::integer(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return column_type_error(col, "INTEGER");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Stmt::opt_integer(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::int64_t>();
    VTRY_ASSIGN(std::int64_t value, integer(col));
    return std::optional<std::int64_t>(value);
}

Result<std::string> Stmt::blob(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return column_type_error(col, "BLOB");
    const void* bytes = sqlite3_column_blob(stmt_, col);
    const int size = sqlite3_column_bytes(stmt_, col);
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

Status exec(sqlite3* conn, const char* sql) {
    const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    return {};
}

Result<std::int64_t> query_int(sqlite3* conn, const char* sql) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return binding_error("query returned no rows");
    return stmt.integer(0);
}

Result<std::optional<std::string>> state_get(sqlite3* conn, std::string_view key) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT value FROM sync_state WHERE key = ?1"));
    stmt.bind_text(1, key);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<std::string>();
    VTRY_ASSIGN(std::string value, stmt.text(0));
    return std::optional<std::string>(std::move(value));
}

Status state_set(sqlite3* conn, std::string_view key, std::string_view value) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "INSERT INTO sync_state(key, value) VALUES(?1, ?2) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    stmt.bind_text(1, key).bind_text(2, value);
    return stmt.run();
}

Result<std::vector<LocalNode>> read_nodes(Stmt& stmt) {
    std::vector<LocalNode> nodes;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return nodes;
        VTRY(read_node_row_into(stmt, nodes.emplace_back()));
    }
}

void stamp_change(LocalNode& node) {
    const std::int64_t previous = node.node.updated_timestamp;
    const std::int64_t now = now_ms();
    if (now > previous)
        node.node.updated_timestamp = now;
    else if (previous < INT64_MAX)
        node.node.updated_timestamp = previous + 1;
    node.dirty = true;
    node.content_loaded = true;
}

std::string alias_key(std::string_view old_id) { return "alias:" + std::string(old_id); }

std::string import_origin_key(std::string_view origin) { return "imported:" + std::string(origin); }

std::string name_check_key(std::string_view file_id) { return "namecheck:" + std::string(file_id); }

std::array<unsigned char, 16> random_uuid_bytes() {
    std::array<unsigned char, 16> bytes{};
    // Without a working random source no id or key may be made at all.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_text(const std::array<unsigned char, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

Result<std::string> sqlite_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    if (raw.find('\0') != std::string::npos)
        return Error::database(SQLITE_CANTOPEN, "the path holds a zero byte");
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return Error::database(SQLITE_CANTOPEN,
                               "the path cannot be made absolute: " + ec.message());
    // Not normalised: "link/.." must keep meaning what the file system makes of it.
    return absolute.string();
}

// ---------------------------------------------------------------------------------------------
// Node rows

namespace {

Status write_row(sqlite3* conn, const LocalNode& local) {
    const model::Node& n = local.node;
    VTRY(check_node_texts(n));
    static const std::string sql = "INSERT OR REPLACE INTO nodes (" + std::string(kNodeColumns) +
                                   ") VALUES "
                                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?"
                                   "18,?19,?20,?21,?22,?23,?24,?25)";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, n.id)
        .bind_opt_text(2, n.parent_id)
        .bind_text(3, n.user_id)
        .bind_int(4, n.role)
        .bind_text(5, n.name)
        .bind_opt_text(6, n.description)
        .bind_opt_text(7, n.tags)
        .bind_opt_int(8, n.color)
        .bind_opt_text(9, n.icon)
        .bind_opt_text(10, n.thumbnail)
        .bind_opt_text(11, n.theme)
        .bind_opt_int(12, n.accessibility)
        .bind_int(13, n.access)
        .bind_opt_int(14, n.display)
        .bind_opt_int(15, n.order)
        .bind_opt_int(16, n.size);
    if (n.metadata)
        stmt.bind_text(17, json::compact(*n.metadata));
    else
        stmt.bind_null(17);
    stmt.bind_opt_text(18, n.content)
        .bind_opt_text(19, n.content_compiled)
        .bind_int(20, n.created_timestamp)
        .bind_int(21, n.updated_timestamp)
        .bind_opt_int(22, local.base_ts)
        .bind_int(23, local.dirty ? 1 : 0)
        .bind_int(24, local.deleted ? 1 : 0)
        .bind_int(25, local.content_loaded ? 1 : 0);
    return stmt.run();
}

}  // namespace

Status write_node(sqlite3* conn, const LocalNode& local) {
    if (local.deleted || (local.base_ts && !local.dirty)) return write_row(conn, local);
    VTRY_ASSIGN(MovedIds moved, moved_ids_named(conn, local));
    if (moved.empty()) return write_row(conn, local);
    LocalNode followed = local;
    follow_moved_ids(followed, moved);
    return write_row(conn, followed);
}

Result<std::vector<LocalNode>> select(sqlite3* conn, std::string_view condition) {
    const std::string sql =
        "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE " + std::string(condition);
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    const int wanted = sqlite3_bind_parameter_count(stmt.get());
    if (wanted != 0)
        return Error::database(
            SQLITE_RANGE,
            "wrong number of parameters passed to query: got 0, needed " + std::to_string(wanted));
    return read_nodes(stmt);
}

Result<std::optional<LocalNode>> get_one(sqlite3* conn, std::string_view id) {
    VTRY_ASSIGN(std::optional<LocalNode> found, node_by_id(conn, id));
    if (found) return found;
    VTRY_ASSIGN(std::string now, current_id(conn, id));
    if (now == id) return std::optional<LocalNode>();
    return node_by_id(conn, now);
}

Result<std::string> current_id(sqlite3* conn, std::string_view id) {
    // A node detached after a deletion on the server and then created again is two steps on.
    constexpr int kMostSteps = 8;
    std::string at(id);
    for (int step = 0; step < kMostSteps; ++step) {
        VTRY_ASSIGN(std::optional<std::string> next, state_get(conn, alias_key(at)));
        if (!next || next->empty() || *next == at || *next == id) return at;
        VTRY_ASSIGN(Stmt row, Stmt::prepare(conn, "SELECT 1 FROM nodes WHERE id = ?1"));
        row.bind_text(1, at);
        VTRY_ASSIGN(bool has_row, row.step());
        if (has_row) return at;
        at = std::move(*next);
    }
    return at;
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// SQLite's own default.
constexpr std::int64_t kLeastCacheBytes = 2 * kMiB;
constexpr std::int64_t kMostCacheBytes = 2048 * kMiB;

// A quarter of the memory, at most kMostCacheBytes.
std::int64_t cache_bound() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kLeastCacheBytes;
    return std::min<std::int64_t>(kMostCacheBytes,
                                  static_cast<std::int64_t>(pages) / 4 * page_size);
}

// A pragma's number; SQLCipher answers some of them as text.
Result<std::int64_t> pragma_number(sqlite3* conn, const char* sql) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return binding_error("query returned no rows");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

}  // namespace

Status fit_page_cache(sqlite3* conn) {
    VTRY_ASSIGN(const std::int64_t pages, pragma_number(conn, "PRAGMA page_count"));
    VTRY_ASSIGN(const std::int64_t page_size, pragma_number(conn, "PRAGMA page_size"));
    VTRY_ASSIGN(const std::int64_t kib_now, pragma_number(conn, "PRAGMA cache_size"));
    if (page_size <= 0) return {};
    static const std::int64_t bound = cache_bound();
    // An eighth more than the file, so that it may grow a while before the next fit.
    const std::int64_t wanted =
        std::clamp(pages * page_size / 8 * 9, kLeastCacheBytes, std::max(bound, kLeastCacheBytes));
    const std::int64_t have = kib_now < 0 ? -kib_now * 1024 : kib_now * page_size;
    if (have >= wanted && have <= wanted / 8 * 9) return {};
    return exec(conn, ("PRAGMA cache_size = -" + std::to_string(wanted / 1024)).c_str());
}

Status harden(sqlite3* conn) {
    int rc = sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    return {};
}

// The schema step of opening; takes over the connection.
Result<Db> init_db(sqlite3* raw);

Result<Db> Db::open_with(const std::filesystem::path& path, const std::optional<std::string>& key) {
    VTRY_ASSIGN(std::string file, sqlite_path(path));
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    OwnedConn conn(raw);
    if (rc != SQLITE_OK) return sqlite_error(raw, rc);
    VTRY(harden(conn.get()));
    // A second connection to the file (a session being replaced, a copy) may hold the write lock
    // for a moment: wait for it rather than fail with "database is locked".
    sqlite3_busy_timeout(conn.get(), 10'000);
    if (key) VTRY(apply_key(conn.get(), *key));
    VTRY(exec(conn.get(), "PRAGMA journal_mode = WAL;"));
    VTRY_ASSIGN(Db db, init_db(conn.release()));
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        DbAccess::shared(db).file_id = std::pair(info.st_dev, info.st_ino);
        DbAccess::shared(db).opened_path = path;
    }
    return db;
}

// Without the store's lock: a long import or sync must not hold up the look.
bool Db::file_replaced() const {
    const Shared& shared = DbAccess::shared(*this);
    if (!shared.file_id) return false;
    struct stat info {};
    if (stat(shared.opened_path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return std::pair(info.st_dev, info.st_ino) != *shared.file_id;
}

std::filesystem::path Db::file_path() const {
    Shared& shared = DbAccess::shared(*this);
    std::lock_guard<std::mutex> guard(shared.lock);
    const char* file = sqlite3_db_filename(shared.conn, "main");
    return file ? std::filesystem::path(file) : std::filesystem::path();
}

Result<Db> init_db(sqlite3* raw) {
    OwnedConn conn(raw);
    sqlite3* c = conn.get();
    VTRY_ASSIGN(bool activity_missing,
                table_missing(c, "SELECT count(*) = 0 FROM sqlite_master WHERE name = 'activity'"));
    VTRY(exec(c, kMainSchema));
    if (activity_missing) VTRY(backfill_history(c));
    VTRY(exec(c, "PRAGMA recursive_triggers = ON;"));
    VTRY_ASSIGN(bool search_missing,
                table_missing(c, "SELECT count(*) = 0 FROM sqlite_master WHERE name = 'search'"));
    VTRY(exec(c, kSearchSchema));
    if (search_missing) VTRY(exec(c, kSearchBackfill));
    VTRY(fit_page_cache(c));
    return DbAccess::make(std::make_shared<Db::Shared>(conn.release()));
}

// ---------------------------------------------------------------------------------------------
// Key/value state

Result<std::optional<std::string>> Db::get_state(std::string_view key) const {
    return with_conn(*this, [&](sqlite3* conn) { return state_get(conn, key); });
}

Status Db::set_state(std::string_view key, std::string_view value) const {
    return with_conn(*this, [&](sqlite3* conn) { return state_set(conn, key, value); });
}

// ---------------------------------------------------------------------------------------------
// Node rows and look-up

Result<std::optional<LocalNode>> Db::get(std::string_view id) const {
    return with_conn(*this, [&](sqlite3* conn) { return get_one(conn, id); });
}

Result<std::vector<LocalNode>> Db::list_visible() const {
    return with_conn(*this, [](sqlite3* conn) {
        return select(conn, "deleted = 0 ORDER BY role, COALESCE(sort_order, 0) DESC, name");
    });
}

Result<std::vector<LocalNode>> Db::list_visible_without_texts() const {
    std::vector<LocalNode> nodes;
    VTRY(each_visible_without_texts([&](const LocalNode& node) -> Status {
        nodes.push_back(node);
        return {};
    }));
    return nodes;
}

Status Db::each_visible_without_texts(const std::function<Status(const LocalNode&)>& visit) const {
    return with_conn(*this, [&](sqlite3* conn) -> Status {
        // The texts stay in the database: neither copied out of SQLite nor built into strings.
        static const std::string sql =
            "SELECT " + std::string(kNodeColumnsWithoutTexts) +
            " FROM nodes WHERE deleted = 0 ORDER BY role, COALESCE(sort_order, 0) DESC, name";
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
        LocalNode row;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) return {};
            VTRY(read_node_row_into(stmt, row));
            VTRY(visit(row));
        }
    });
}

}  // namespace velmar_core::db
