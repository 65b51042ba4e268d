#pragma once

// The statement wrapper of the store's sources: prepared statements kept in a cache per
// connection, bindings, and strict column readers.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "velmar_core/error.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::db {

using error::Error;

// The prepared statements of a handle's connection, compiled once and reused: the store's SQL
// texts are fixed, so the set stays small. Used only under the handle's lock.
class StmtCache {
public:
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };

    StmtCache() = default;
    StmtCache(const StmtCache&) = delete;
    StmtCache& operator=(const StmtCache&) = delete;
    ~StmtCache() { clear(); }

    // The cache attached to a connection, or none (connections that are not a handle's).
    static StmtCache* of(sqlite3* conn);
    void attach_to(sqlite3* conn);
    // An idle statement for the text, marked in use; none when it is busy or cannot be kept.
    Entry* take(sqlite3* conn, std::string_view sql, int& rc);
    void clear();

private:
    static constexpr std::size_t kMaxEntries = 256;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

// SQLite's extended code and text for the connection's last failure.
Error sqlite_error(sqlite3* conn, int rc);
// A failure of the binding itself (a row that cannot be read, a wrong parameter count).
Error binding_error(std::string text);

// A prepared statement; finalized when it goes. Bind failures are kept and reported by step().
// Column readers are strict: a TEXT reader takes only valid UTF-8 TEXT, an integer reader only
// INTEGER, and NULL only where the reader is optional.
class Stmt {
public:
    static Result<Stmt> prepare(sqlite3* conn, std::string_view sql);

    Stmt(Stmt&& other) noexcept
        : conn_(other.conn_),
          stmt_(std::exchange(other.stmt_, nullptr)),
          owned_(other.owned_),
          cached_(std::exchange(other.cached_, nullptr)),
          bind_rc_(other.bind_rc_) {}
    Stmt& operator=(Stmt&&) = delete;
    Stmt(const Stmt&) = delete;
    ~Stmt();

    sqlite3_stmt* get() const { return stmt_; }

    // Parameters count from 1.
    Stmt& bind_text(int index, std::string_view text);
    Stmt& bind_opt_text(int index, const std::optional<std::string>& text);
    Stmt& bind_int(int index, std::int64_t value);
    Stmt& bind_opt_int(int index, std::optional<std::int64_t> value);
    Stmt& bind_blob(int index, std::string_view bytes);
    Stmt& bind_null(int index);

    // true: a row is ready; false: the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows (for INSERT, UPDATE, DELETE and pragmas).
    Status run();
    // Ready for another run with new bindings.
    void reset();

    // Columns count from 0.
    Result<std::string> text(int col) const;
    Result<std::optional<std::string>> opt_text(int col) const;
    // The same into the caller's string, whose storage is reused: a scan reads row after row
    // into one record.
    Status read_text(int col, std::string& out) const;
    Status read_opt_text(int col, std::optional<std::string>& out) const;
    // A TEXT or NULL column as a view into the row, valid until the next step, its UTF-8 not
    // checked: the scans over every note read hundreds of megabytes and need neither a copy nor
    // a second pass over the bytes.
    Result<std::optional<std::string_view>> opt_text_view(int col) const;
    Result<std::int64_t> integer(int col) const;
    Result<std::optional<std::int64_t>> opt_integer(int col) const;
    // BLOB bytes (TEXT is refused as well as NULL).
    Result<std::string> blob(int col) const;

private:
    Stmt(sqlite3* conn, sqlite3_stmt* stmt, bool owned = true)
        : conn_(conn), stmt_(stmt), owned_(owned) {}
    void note_bind(int rc) {
        if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
    }
    Error column_type_error(int col, const char* expected) const;

    sqlite3* conn_;
    sqlite3_stmt* stmt_;
    bool owned_;
    StmtCache::Entry* cached_ = nullptr;  // set: reset and handed back instead of finalized
    int bind_rc_ = SQLITE_OK;
};

// Runs a script of statements without parameters.
Status exec(sqlite3* conn, const char* sql);

// Runs a statement expected to answer one row, and reads its first column as an integer.
Result<std::int64_t> query_int(sqlite3* conn, const char* sql);
}  // namespace velmar_core::db
