// Keys on a connection, the copy of another database's rows into this one (conversion) and the
// compact copy of this one into a new file (backup).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "db_files_internal.hpp"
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

// The caches a backup leaves out: created empty in the copy, their rows never read. FTS5 keeps
// a virtual table's rows in shadow tables named "<table>_<part>".
constexpr std::string_view kCacheTables[] = {"thumbs", "file_index", "file_fts"};

bool is_cache_table(std::string_view name) {
    return std::any_of(std::begin(kCacheTables), std::end(kCacheTables), [&](std::string_view t) {
        return name == t ||
               (name.size() > t.size() && name.starts_with(t) && name[t.size()] == '_');
    });
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

struct SchemaEntry {
    std::string type;
    std::string name;
    std::string sql;
    bool stored = false;  // has pages of its own (a table or a shadow table, not a virtual one)
    bool shadow = false;  // made by its virtual table, not by a text of its own
};

Result<std::vector<SchemaEntry>> main_schema(sqlite3* conn) {
    std::vector<std::string> shadows;
    {
        VTRY_ASSIGN(Stmt list, Stmt::prepare(conn, "PRAGMA main.table_list"));
        for (;;) {
            VTRY_ASSIGN(bool has_row, list.step());
            if (!has_row) break;
            VTRY_ASSIGN(std::string type, list.text(2));
            if (type == "shadow") shadows.push_back(list.text(1).value());
        }
    }
    VTRY_ASSIGN(Stmt stmt,
                Stmt::prepare(conn,
                              "SELECT type, name, sql, rootpage > 0 FROM main.sqlite_schema "
                              "WHERE sql IS NOT NULL ORDER BY rowid"));
    std::vector<SchemaEntry> entries;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return entries;
        SchemaEntry entry;
        VTRY_ASSIGN(entry.type, stmt.text(0));
        VTRY_ASSIGN(entry.name, stmt.text(1));
        VTRY_ASSIGN(entry.sql, stmt.text(2));
        VTRY_ASSIGN(std::int64_t stored, stmt.integer(3));
        entry.stored = entry.type == "table" && stored != 0;
        entry.shadow = std::find(shadows.begin(), shadows.end(), entry.name) != shadows.end();
        entries.push_back(std::move(entry));
    }
}

// SQLite keeps each object's text with its name unqualified right after the leading words
// ("CREATE TABLE x", "CREATE UNIQUE INDEX x", "CREATE VIRTUAL TABLE x", "CREATE TRIGGER x").
Result<std::string> in_schema(std::string_view sql, std::string_view schema) {
    for (std::string_view lead : {"CREATE TABLE ", "CREATE VIRTUAL TABLE ", "CREATE INDEX ",
                                  "CREATE UNIQUE INDEX ", "CREATE TRIGGER ", "CREATE VIEW "}) {
        if (sql.starts_with(lead))
            return std::string(lead) + std::string(schema) + "." +
                   std::string(sql.substr(lead.size()));
    }
    return binding_error("a schema entry of an unknown form");
}

Status create_in_backup(sqlite3* conn, const SchemaEntry& entry) {
    VTRY_ASSIGN(std::string create, in_schema(entry.sql, "bk"));
    return exec(conn, create.c_str());
}

// Tables first, then their rows, then indexes and triggers: each index is built once over the
// finished table and no trigger fires during the copy (the search index is copied, not redone).
Status fill_backup(sqlite3* conn) {
    VTRY_ASSIGN(std::vector<SchemaEntry> schema, main_schema(conn));
    for (const SchemaEntry& entry : schema) {
        if (entry.type == "table" && !entry.shadow && !entry.name.starts_with("sqlite_"))
            VTRY(create_in_backup(conn, entry));
    }
    for (const SchemaEntry& entry : schema) {
        if (!entry.stored || is_cache_table(entry.name)) continue;
        const std::string table = quoted_name(entry.name);
        // A new virtual table starts its shadow tables with rows of its own.
        const std::string copy = "DELETE FROM bk." + table + "; INSERT INTO bk." + table +
                                 " SELECT * FROM main." + table + ";";
        VTRY(exec(conn, copy.c_str()));
    }
    for (const SchemaEntry& entry : schema) {
        if (entry.type != "table") VTRY(create_in_backup(conn, entry));
    }
    return {};
}

Error io_error(int code) {
    return Error::database(SQLITE_IOERR, std::generic_category().message(code));
}

// A new empty file beside `target`, private to its owner until it takes the target's place.
Result<std::filesystem::path> unique_sibling(const std::filesystem::path& target) {
    std::string pattern = target.native() + ".partial-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return Error::database(SQLITE_CANTOPEN, "unable to open database file");
    ::close(fd);
    return std::filesystem::path(pattern);
}

Status sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    const int synced = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    return synced == 0 ? Status{} : io_error(code);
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

Status DbCopy::import_from(const std::filesystem::path& source,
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
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        {
            VTRY_ASSIGN(Stmt attach,
                        Stmt::prepare(conn, "ATTACH DATABASE ?1 AS old KEY " + key_clause));
            attach.bind_text(1, file);
            VTRY(attach.run());
        }
        Status copied = all_or_nothing(conn, [&] { return copy_tables(conn); });
        Status detached = exec(conn, "DETACH DATABASE old;");
        return copied.ok() ? detached : copied;
    });
}

Status DbCopy::copy_to(const std::filesystem::path& target) const {
    VTRY(text_path(target));
    std::error_code ec;
    if (std::filesystem::exists(target, ec) && std::filesystem::file_size(target, ec) != 0)
        return Error::database(SQLITE_ERROR, "output file already exists");
    // The copy is written beside the target and takes its place only once whole and on disk: a
    // copy that fails (a full disk) leaves the target as it was.
    VTRY_ASSIGN(std::filesystem::path temp, unique_sibling(target));
    VTRY_ASSIGN(std::string file, text_path(temp));
    Status copied = with_conn(db(), [&](sqlite3* conn) -> Status {
        {
            // Without a KEY clause the new file takes this connection's key.
            VTRY_ASSIGN(Stmt attach, Stmt::prepare(conn, "ATTACH DATABASE ?1 AS bk"));
            attach.bind_text(1, file);
            VTRY(attach.run());
        }
        // Defensive mode keeps the search index's own tables read-only and the journal on; the
        // copy writes this program's own schema into a new file, so it is lifted meanwhile.
        sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        // No journal: a copy that fails is removed whole.
        Status filled = exec(conn, "PRAGMA bk.journal_mode = OFF;");
        if (filled.ok()) filled = all_or_nothing(conn, [&] { return fill_backup(conn); });
        sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        Status detached = exec(conn, "DETACH DATABASE bk;");
        return filled.ok() ? detached : filled;
    });
    if (copied.ok()) copied = sync_path(temp, O_RDONLY);
    if (copied.ok() && ::rename(temp.c_str(), target.c_str()) != 0) copied = io_error(errno);
    if (!copied.ok()) {
        std::filesystem::remove(temp, ec);
        std::filesystem::remove(file + "-journal", ec);
        return copied;
    }
    // The rename itself lasts only once the folder is on disk.
    return sync_path(target.parent_path().empty() ? "." : target.parent_path(),
                     O_RDONLY | O_DIRECTORY);
}

}  // namespace velmar_core::db
