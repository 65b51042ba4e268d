#include "velmar_core/vault.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "db_internal.hpp"

namespace velmar_core::vault {

using db::binding_error;
using db::Db;
using db::OwnedConn;
using db::Stmt;
using error::Error;

namespace {

constexpr char kMalformedKey[] = "the database key is malformed";
constexpr char kCannotOpen[] = "the database cannot be opened: wrong key or not a database";
constexpr char kNotOurs[] = "this file is not an Velmar database";
constexpr char kNotText[] = "path is not valid text";
constexpr unsigned char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The tables a conversion carries over, in copy order; the caches are rebuilt, not copied.
constexpr const char* kCopiedTables[] = {"nodes", "blobs", "held", "activity", "sync_state"};

bool is_key_form(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// SQLCipher's literal for a raw key given in hexadecimal (no key derivation).
std::string raw_key_literal(std::string_view key) { return "\"x'" + std::string(key) + "'\""; }

// A path for an ATTACH or VACUUM INTO: valid text, absolute.
Result<std::string> text_path(const std::filesystem::path& path) {
    if (!db::is_valid_utf8(path.native())) return Error::message(kNotText);
    return db::sqlite_path(path);
}

Result<std::vector<std::string>> table_columns(sqlite3* conn, std::string_view table,
                                               std::string_view schema) {
    const std::string sql = "SELECT name FROM pragma_table_info('" + std::string(table) + "', '" +
                            std::string(schema) + "')";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    std::vector<std::string> names;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return names;
        VTRY_ASSIGN(std::string name, stmt.text(0));
        names.push_back(std::move(name));
    }
}

// Empties each copied table of main and refills it from `old` with the columns both have.
Status copy_tables(sqlite3* conn) {
    for (const char* table : kCopiedTables) {
        VTRY_ASSIGN(std::vector<std::string> target_cols, table_columns(conn, table, "main"));
        VTRY_ASSIGN(std::vector<std::string> source_cols, table_columns(conn, table, "old"));
        std::string kept;
        for (const std::string& col : target_cols) {
            if (std::find(source_cols.begin(), source_cols.end(), col) == source_cols.end())
                continue;
            if (!kept.empty()) kept += ", ";
            kept += col;
        }
        if (kept.empty()) continue;
        const std::string sql = "DELETE FROM main." + std::string(table) + "; INSERT INTO main." +
                                table + "(" + kept + ") SELECT " + kept + " FROM old." + table +
                                ";";
        VTRY(db::exec(conn, sql.c_str()));
    }
    return {};
}

Status copy_in_transaction(sqlite3* conn) {
    VTRY(db::exec(conn, "BEGIN DEFERRED;"));
    Status copied = copy_tables(conn);
    if (copied.ok()) copied = db::exec(conn, "COMMIT;");
    if (!copied.ok()) (void)db::exec(conn, "ROLLBACK;");
    return copied;
}

Status strip_caches(sqlite3* conn) {
    VTRY(db::exec(conn,
                  "DELETE FROM bk.thumbs; DELETE FROM bk.file_fts; DELETE FROM bk.file_index;"));
    // The build keeps temporary storage in memory, where VACUUM's transient copy of a database
    // full of blobs would take as much memory as the file; a temporary file takes it instead
    // (SQLCipher keys that file with the main database's key).
    VTRY(db::exec(conn, "PRAGMA temp_store = FILE;"));
    Status shrunk = db::exec(conn, "VACUUM bk;");
    Status restored = db::exec(conn, "PRAGMA temp_store = DEFAULT;");
    return shrunk.ok() ? restored : shrunk;
}

}  // namespace

std::string generate_key() {
    std::string key;
    key.reserve(64);
    for (int i = 0; i < 2; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned char byte : db::random_uuid_bytes()) {
            key += kHex[byte >> 4];
            key += kHex[byte & 0x0F];
        }
    }
    return key;
}

Status apply_key(sqlite3* conn, std::string_view key) {
    if (!is_key_form(key)) return Error::message(kMalformedKey);
    const std::string pragma = "PRAGMA key = " + raw_key_literal(key) + ";";
    VTRY(db::exec(conn, pragma.c_str()));
    return probe(conn);
}

Status probe(sqlite3* conn) {
    Result<std::int64_t> count = db::query_int(conn, "SELECT count(*) FROM sqlite_master");
    if (!count.ok()) return Error::message(kCannotOpen);
    return {};
}

Result<std::optional<bool>> is_plain(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::optional<bool>();
    unsigned char head[16];
    const ssize_t got = ::read(fd, head, sizeof head);
    const int read_errno = errno;
    ::close(fd);
    if (got < 0) return Error::message(std::generic_category().message(read_errno));
    if (got == 0) return std::optional<bool>();
    return std::optional<bool>(got == 16 && std::memcmp(head, kPlainHeader, 16) == 0);
}

Result<Inspection> inspect(const std::filesystem::path& path,
                           const std::optional<std::string>& key) {
    VTRY_ASSIGN(std::string file, db::sqlite_path(path));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    OwnedConn conn(raw);
    if (rc != SQLITE_OK) return db::sqlite_error(raw, rc);
    if (key)
        VTRY(apply_key(conn.get(), *key));
    else
        VTRY(probe(conn.get()));
    Result<std::int64_t> live =
        db::query_int(conn.get(), "SELECT count(*) FROM nodes WHERE deleted = 0");
    if (!live.ok()) return Error::message(kNotOurs);
    Inspection found;
    found.live_nodes = live.value();
    Result<std::optional<std::string>> owner = db::state_get(conn.get(), "user_id");
    if (owner.ok()) found.owner = std::move(owner).value();
    Result<std::optional<std::string>> scope = db::state_get(conn.get(), "scope");
    if (scope.ok()) found.scope = std::move(scope).value();
    return found;
}

Status convert(const std::filesystem::path& source, const std::optional<std::string>& source_key,
               const std::filesystem::path& target, const std::optional<std::string>& target_key) {
    std::error_code ec;
    // lstat: a dangling link at the target also counts as something there.
    if (std::filesystem::symlink_status(target, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec)
        return Error::message("the target file already exists");
    VTRY_ASSIGN(Inspection before, inspect(source, source_key));
    auto fill = [&]() -> Status {
        {
            VTRY_ASSIGN(Db copy, Db::open_with(target, target_key));
            VTRY(copy.import_from(source, source_key));
        }
        VTRY_ASSIGN(Inspection after, inspect(target, target_key));
        if (after.live_nodes != before.live_nodes)
            return Error::message("the copy holds " + std::to_string(after.live_nodes) +
                                  " notes instead of " + std::to_string(before.live_nodes));
        return {};
    };
    Status filled = fill();
    if (!filled.ok()) remove_database(target);
    return filled;
}

void remove_database(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        std::filesystem::remove(companion, ignored);
    }
}

}  // namespace velmar_core::vault

namespace velmar_core::db {

Status Db::import_from(const std::filesystem::path& source,
                       const std::optional<std::string>& key) const {
    VTRY_ASSIGN(std::string file, vault::text_path(source));
    std::string key_clause = "''";
    if (key) {
        if (!vault::is_key_form(*key)) return Error::message(vault::kMalformedKey);
        key_clause = vault::raw_key_literal(*key);
    }
    // ATTACH would create a missing file and copy nothing, which would read as a success.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return Error::database(SQLITE_CANTOPEN, "unable to open database file");
    const std::string attach =
        "ATTACH DATABASE '" + quote_sql_text(file) + "' AS old KEY " + key_clause + ";";
    return with_conn([&](sqlite3* conn) -> Status {
        VTRY(exec(conn, attach.c_str()));
        Status copied = vault::copy_in_transaction(conn);
        Status detached = exec(conn, "DETACH DATABASE old;");
        return copied.ok() ? detached : copied;
    });
}

Status Db::copy_to(const std::filesystem::path& target) const {
    VTRY_ASSIGN(std::string file, vault::text_path(target));
    const std::string attach = "ATTACH DATABASE '" + quote_sql_text(file) + "' AS bk;";
    return with_conn([&](sqlite3* conn) -> Status {
        {
            VTRY_ASSIGN(Stmt vacuum, Stmt::prepare(conn, "VACUUM INTO ?1"));
            vacuum.bind_text(1, file);
            VTRY(vacuum.run());
        }
        VTRY(exec(conn, attach.c_str()));
        Status stripped = vault::strip_caches(conn);
        Status detached = exec(conn, "DETACH DATABASE bk;");
        return stripped.ok() ? detached : stripped;
    });
}

}  // namespace velmar_core::db
