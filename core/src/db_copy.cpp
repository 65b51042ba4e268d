// Keys on a connection, the copy of another database's rows into this one (conversion) and the
// compact copy of this one into a new file (backup).

#include <algorithm>
#include <system_error>

#include "db_internal.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

constexpr char kMalformedKey[] = "the database key is malformed";
constexpr char kCannotOpen[] = "the database cannot be opened: wrong key or not a database";
constexpr char kNotText[] = "path is not valid text";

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
    if (!text::is_valid_utf8(path.native())) return Error::message(kNotText);
    return sqlite_path(path);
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
        VTRY(exec(conn, sql.c_str()));
    }
    return {};
}

Status copy_in_transaction(sqlite3* conn) {
    VTRY(exec(conn, "BEGIN DEFERRED;"));
    Status copied = copy_tables(conn);
    if (copied.ok()) copied = exec(conn, "COMMIT;");
    if (!copied.ok()) (void)exec(conn, "ROLLBACK;");
    return copied;
}

Status strip_caches(sqlite3* conn) {
    VTRY(exec(conn, "DELETE FROM bk.thumbs; DELETE FROM bk.file_fts; DELETE FROM bk.file_index;"));
    // The build keeps temporary storage in memory, where VACUUM's transient copy of a database
    // full of blobs would take as much memory as the file; a temporary file takes it instead
    // (SQLCipher keys that file with the main database's key).
    VTRY(exec(conn, "PRAGMA temp_store = FILE;"));
    Status shrunk = exec(conn, "VACUUM bk;");
    Status restored = exec(conn, "PRAGMA temp_store = DEFAULT;");
    return shrunk.ok() ? restored : shrunk;
}

}  // namespace

Status apply_key(sqlite3* conn, std::string_view key) {
    if (!is_key_form(key)) return Error::message(kMalformedKey);
    const std::string pragma = "PRAGMA key = " + raw_key_literal(key) + ";";
    VTRY(exec(conn, pragma.c_str()));
    return probe(conn);
}

Status probe(sqlite3* conn) {
    Result<std::int64_t> count = query_int(conn, "SELECT count(*) FROM sqlite_master");
    if (!count.ok()) return Error::message(kCannotOpen);
    return {};
}

Status Db::import_from(const std::filesystem::path& source,
                       const std::optional<std::string>& key) const {
    VTRY_ASSIGN(std::string file, text_path(source));
    std::string key_clause = "''";
    if (key) {
        if (!is_key_form(*key)) return Error::message(kMalformedKey);
        key_clause = raw_key_literal(*key);
    }
    // ATTACH would create a missing file and copy nothing, which would read as a success.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return Error::database(SQLITE_CANTOPEN, "unable to open database file");
    const std::string attach =
        "ATTACH DATABASE '" + quote_sql_text(file) + "' AS old KEY " + key_clause + ";";
    return with_conn(*this, [&](sqlite3* conn) -> Status {
        VTRY(exec(conn, attach.c_str()));
        Status copied = copy_in_transaction(conn);
        Status detached = exec(conn, "DETACH DATABASE old;");
        return copied.ok() ? detached : copied;
    });
}

Status Db::copy_to(const std::filesystem::path& target) const {
    VTRY_ASSIGN(std::string file, text_path(target));
    const std::string attach = "ATTACH DATABASE '" + quote_sql_text(file) + "' AS bk;";
    return with_conn(*this, [&](sqlite3* conn) -> Status {
        {
            VTRY_ASSIGN(Stmt vacuum, Stmt::prepare(conn, "VACUUM INTO ?1"));
            vacuum.bind_text(1, file);
            VTRY(vacuum.run());
        }
        VTRY(exec(conn, attach.c_str()));
        Status stripped = strip_caches(conn);
        Status detached = exec(conn, "DETACH DATABASE bk;");
        return stripped.ok() ? detached : stripped;
    });
}

}  // namespace velmar_core::db
