// The statement wrapper: prepared statements, kept in a per-connection cache, with bindings and
// strict column readers.

#include "db_stmt.hpp"

#include "velmar_core/text.hpp"

namespace velmar_core::db {

// With a connection at hand, the code and text come from the connection's last failure and rc is
// not used, so call this before another SQLite call on it can replace them. Without one, rc alone
// gives both.
Error sqlite_error(sqlite3* conn, int rc) {
    if (conn) return Error::database(sqlite3_extended_errcode(conn), sqlite3_errmsg(conn));
    return Error::database(rc, sqlite3_errstr(rc));
}

Error binding_error(std::string text) { return Error::database(0, std::move(text)); }

namespace {
constexpr char kCacheName[] = "velmar.stmt_cache";
}

// The lookup goes by kCacheName, so attach_to() must use the same name.
StmtCache* StmtCache::of(sqlite3* conn) {
    return static_cast<StmtCache*>(sqlite3_get_clientdata(conn, kCacheName));
}

void StmtCache::attach_to(sqlite3* conn) {
    // The null destructor leaves ownership with the caller: SQLite keeps a bare pointer, so the
    // cache must outlive its use through this connection.
    sqlite3_set_clientdata(conn, kCacheName, this, nullptr);
}

// A null answer with rc at SQLITE_OK (busy, full or empty text) lets prepare() fall back to a
// one-off statement; a null answer with an error in rc means the SQL did not compile.
StmtCache::Entry* StmtCache::take(sqlite3* conn, std::string_view sql, int& rc) {
    rc = SQLITE_OK;
    auto found = entries_.find(sql);
    if (found != entries_.end()) {
        // Two users of one statement would reset and rebind each other's run, so a nested use of
        // the same text gets none.
        if (found->second.in_use) return nullptr;
        found->second.in_use = true;
        return &found->second;
    }
    // Nothing is evicted: with 256 texts kept, a new text is compiled for each use, while the kept
    // ones go on being reused.
    if (entries_.size() >= kMaxEntries) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()),
                            SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Pointers to the elements of an unordered_map survive rehashing, so a Stmt can hold this
    // entry while others are added.
    Entry& entry = entries_[std::string(sql)];
    entry.stmt = stmt;
    entry.in_use = true;
    return &entry;
}

// No Stmt may still be holding an entry here, as its destructor writes to it. Run this before the
// connection is closed, because SQLite refuses a plain close while statements are open.
void StmtCache::clear() {
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
    entries_.clear();
}

Result<Stmt> Stmt::prepare(sqlite3* conn, std::string_view sql) {
    if (StmtCache* cache = StmtCache::of(conn)) {
        int rc = SQLITE_OK;
        if (StmtCache::Entry* entry = cache->take(conn, sql, rc)) {
            // Moving out of this local nulls its stmt_ and cached_, so just the returned Stmt
            // hands the entry back.
            Stmt cached(conn, entry->stmt);
            cached.cached_ = entry;
            return cached;
        }
        // SQL that failed to compile is reported at once rather than compiled a second time below.
        if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return sqlite_error(conn, rc);
    }
    // Text holding just spaces or comments compiles to no statement without an error.
    if (!stmt) return binding_error("the statement is empty");
    return Stmt(conn, stmt);
}

Stmt::~Stmt() {
    // A moved-from Stmt has nothing to give back.
    if (!stmt_) return;
    if (cached_) {
        // The reset ends the run, and with it any read it held open; clearing the bindings keeps
        // old values from reaching the next user. The entry is marked idle last.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->in_use = false;
    } else if (owned_) {
        sqlite3_finalize(stmt_);
    }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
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

// Copies the bytes as bind_text() does, and an empty view likewise becomes a zero-length blob, not
// NULL.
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
    // A statement with a failed binding is not run, since that parameter would otherwise count as
    // NULL.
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
    // The return code is ignored because it repeats the failure of the last step, which step() has
    // already reported.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_rc_ = SQLITE_OK;
}

Error Stmt::column_type_error(int col, const char* expected) const {
    // The names are indexed by SQLite's type codes, 1 to 5. A NULL in column 2, named id, read by
    // text() gives "invalid column type NULL at index 2 (id), expected TEXT".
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
    // The text is fetched before its length, so the length is that of the UTF-8 form. Assigning by
    // length keeps embedded zero bytes. On a UTF-8 failure the rejected bytes stay in out.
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
    // An existing string is kept so that read_text() can reuse its storage.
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
    // The type is checked first because SQLite would convert: the text '12' would read as 12, and
    // 'abc' as 0.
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

// Statements that ran before the failing one keep their effect unless the caller has opened a
// transaction.
Status exec(sqlite3* conn, const char* sql) {
    const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    return {};
}

// A NULL answer is an error too, as from SUM over no rows, so such a query needs COALESCE.
Result<std::int64_t> query_int(sqlite3* conn, const char* sql) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return binding_error("query returned no rows");
    return stmt.integer(0);
}

}  // namespace velmar_core::db
