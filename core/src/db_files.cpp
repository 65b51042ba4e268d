// Blobs (the offline bytes of attached files) and the rows of file nodes.

#include <unordered_set>

#include "db_files_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// The limit for a node's name only; the full file name is kept in the content and in the metadata.
constexpr std::size_t kNameChars = 50;

// A zero-length view may carry no pointer, which SQLite would store as NULL, not as no bytes.
std::string_view as_blob(std::string_view bytes) {
    return bytes.empty() ? std::string_view("", 0) : bytes;
}

// Cuts first and tests for blank afterwards, so a name whose first 50 characters are all blank
// becomes "file" even if text follows. A name that passes is not trimmed.
std::string node_name_for(std::string_view file_name) {
    const std::string_view head = text::first_chars(file_name, kNameChars);
    if (text::trim(head).empty()) return "file";
    return std::string(head);
}

// The original path holds the uncut name as given; keep_file_name may later lengthen it.
model::Json file_metadata(std::string_view file_name, std::string_view mime) {
    return model::Json{{"filetype", std::string(mime)}, {"original_path", std::string(file_name)}};
}

// A row flagged deleted stays in the table, so finding a row is not enough to treat the node as
// present.
bool is_gone(const std::optional<LocalNode>& node) { return !node || node->deleted; }

// A longer full name that begins with what the row holds is the uncut form of it.
bool extends(std::string_view full, std::string_view held) {
    // The length test rules out equal names: "report.pdf" extends "repor" but not itself. An empty
    // held name is extended by any name that has characters.
    return full.starts_with(held) && text::char_count(full) > text::char_count(held);
}

// No parent means the top level and needs no check. Otherwise the node must exist, not be deleted
// and not be a file itself.
Status check_destination(const Db& db, const std::optional<std::string>& parent) {
    if (!parent) return {};
    return with_conn(db, [&](sqlite3* conn) -> Status {
        VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, *parent));
        if (is_gone(found)) return Error::cannot_move("the destination no longer exists");
        if (found->node.role == model::role::resource)
            return Error::cannot_move("a file cannot contain files");
        return {};
    });
}

// The locked half of a move: the file is read again, since it may have changed or gone while
// the lock was free. True when the file was moved.
Result<bool> move_one(const Db& db, std::string_view id, const std::optional<std::string>& parent) {
    return with_conn(db, [&](sqlite3* conn) -> Result<bool> {
        VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
        if (is_gone(found)) return Error::not_found(std::string(id));
        LocalNode node = std::move(*found);
        // Already in place: the row is neither stamped nor logged, so a move that changes nothing
        // leaves no trace.
        if (node.node.parent_id == parent) return false;
        node.node.parent_id = parent;
        // Stamped before the write, so that the stored row and the activity entry both describe
        // the changed node.
        stamp_change(node);
        VTRY(write_node(conn, node));
        VTRY(log_activity(conn, now_ms(), "move", node, 1, "local"));
        return true;
    });
}

}  // namespace

// Replaces bytes already stored under the id. It takes the connection rather than locking for
// itself, so callers can put it in one savepoint with the node's row.
Status insert_blob(sqlite3* conn, std::string_view id, std::string_view bytes) {
    VTRY_ASSIGN(Stmt stmt,
                Stmt::prepare(conn, "INSERT OR REPLACE INTO blobs(id, data) VALUES(?1, ?2)"));
    stmt.bind_text(1, id).bind_blob(2, as_blob(bytes));
    return stmt.run();
}

// Tells a missing blob from an empty one: no row gives no value, a row of zero bytes gives an
// empty string.
Result<std::optional<std::string>> read_blob(sqlite3* conn, std::string_view id) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT data FROM blobs WHERE id = ?1"));
    stmt.bind_text(1, id);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<std::string>();
    VTRY_ASSIGN(std::string bytes, stmt.blob(0));
    return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>> DbFiles::get_blob(std::string_view file_id) const {
    return with_conn(db(), [&](sqlite3* conn) { return read_blob(conn, file_id); });
}

Status DbFiles::put_blob(std::string_view file_id, std::string_view bytes) const {
    return with_conn(db(), [&](sqlite3* conn) { return insert_blob(conn, file_id, bytes); });
}

// Only the bytes go. The node stays, so a file without a "local-" id can turn up in files_to_fetch
// again.
Status DbFiles::delete_blob(std::string_view file_id) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return run_with_id(conn, "DELETE FROM blobs WHERE id = ?1", file_id);
    });
}

// Drops bytes whose node is flagged deleted as well as those with no node row at all.
Status DbFiles::prune_blobs() const {
    return with_conn(db(), [](sqlite3* conn) {
        return exec(
            conn,
            "DELETE FROM blobs WHERE NOT EXISTS (SELECT 1 FROM nodes WHERE nodes.id = blobs.id "
            "AND nodes.deleted = 0)");
    });
}

// Lists live files without stored bytes, most recently updated first, leaving out ids that begin
// with "local-". An unknown size counts as zero and passes the limit: with a maximum of 1000,
// sizes 900 and NULL are listed and 1001 is not.
Result<std::vector<LocalNode>> DbFiles::files_to_fetch(std::int64_t max_size,
                                                       std::int64_t max_count) const {
    static const std::string sql =
        "SELECT " + std::string(kNodeColumns) +
        " FROM nodes WHERE role = " VELMAR_SQL_ROLE_RESOURCE
        " AND deleted = 0 AND id NOT LIKE 'local-%' AND id NOT IN "
        "(SELECT id FROM blobs) AND COALESCE(size, 0) <= ?1 ORDER BY updated_ts DESC LIMIT ?2";
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<LocalNode>> {
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
        stmt.bind_int(1, max_size).bind_int(2, max_count);
        return read_nodes(stmt);
    });
}

// Builds the node in memory, stores it with its bytes, and returns that same node without reading
// it back. The name is cut to fit while the content keeps the full file name.
Result<LocalNode> DbFiles::create_resource(const std::optional<std::string>& parent_id,
                                           std::string_view file_name, std::string_view mime,
                                           std::string_view bytes) const {
    NewNode fresh;
    fresh.name = node_name_for(file_name);
    fresh.parent_id = parent_id;
    fresh.role = model::role::resource;
    fresh.content = std::string(file_name);
    fresh.metadata = file_metadata(file_name, mime);
    LocalNode node = new_local_row(fresh, now_ms());
    // Taken from the bytes themselves, so the recorded size matches the blob stored with it.
    node.node.size = static_cast<std::int64_t>(bytes.size());
    // The row, its "create" entry and the bytes in one savepoint: a file node without its bytes
    // could never be uploaded or opened, and the log must not name a file that never existed.
    VTRY(with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            VTRY(write_node(conn, node));
            VTRY(log_activity(conn, node.node.created_timestamp, "create", node, 1, "local"));
            return insert_blob(conn, node.node.id, bytes);
        });
    }));
    return node;
}

namespace {

// Writes the blob, the node, the optional origin key and the activity entry for one file. It opens
// no savepoint of its own; both importers wrap it in one, without which a failure could leave
// bytes with no node.
Status write_imported_file(sqlite3* conn, std::string_view id,
                           const std::optional<std::string>& parent_id, std::string_view file_name,
                           std::string_view mime, std::string_view bytes, std::int64_t created_ms,
                           std::int64_t updated_ms, std::string_view origin) {
    LocalNode local;
    model::Node& n = local.node;
    n.id = std::string(id);
    n.name = node_name_for(file_name);
    n.parent_id = parent_id;
    n.accessibility = 1;
    n.access = 0;
    n.content = std::string(file_name);
    n.metadata = file_metadata(file_name, mime);
    n.role = model::role::resource;
    n.size = static_cast<std::int64_t>(bytes.size());
    n.created_timestamp = created_ms;
    n.updated_timestamp = updated_ms;
    local.dirty = true;
    local.content_loaded = true;
    VTRY(insert_blob(conn, id, bytes));
    VTRY(write_node(conn, local));
    // The key leads from the file's origin to its new id. Without an origin there is nothing to
    // look up later, so none is written.
    if (!origin.empty()) VTRY(state_set(conn, import_origin_key(origin), id));
    // The activity time is held to at least 1, while the node keeps what it was given: a creation
    // time of 0 is logged as 1 and stays 0 in the row.
    return log_activity(conn, created_ms < 1 ? 1 : created_ms, "create", local, 1, "import");
}

}  // namespace

// Imports a single file and passes an empty origin, so no origin key is recorded for it.
Status DbFiles::import_resource(std::string_view id, const std::optional<std::string>& parent_id,
                                std::string_view file_name, std::string_view mime,
                                std::string_view bytes, std::int64_t created_ms,
                                std::int64_t updated_ms) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&] {
            return write_imported_file(conn, id, parent_id, file_name, mime, bytes, created_ms,
                                       updated_ms, {});
        });
    });
}

// The whole batch shares one savepoint: if the third of five files fails, the first two are rolled
// back as well.
Status DbFiles::import_resources(const std::vector<ImportedFile>& files) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            for (const ImportedFile& f : files)
                VTRY(write_imported_file(conn, f.id, f.parent_id, f.name, f.mime, f.bytes,
                                         f.created_ms, f.updated_ms, f.origin));
            return {};
        });
    });
}

// Removes imported files together with their bytes, held and activity rows, thumbnails and index
// entries, for all the ids or for none.
Status DbFiles::undo_import(const std::vector<std::string>& ids) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            static constexpr const char* kBesideTheRow[] = {
                "DELETE FROM blobs WHERE id = ?1",
                "DELETE FROM held WHERE id = ?1",
                "DELETE FROM activity WHERE node_id = ?1",
                "DELETE FROM thumbs WHERE file_id = ?1",
                "DELETE FROM file_index WHERE file_id = ?1",
                "DELETE FROM file_fts WHERE file_id = ?1"};
            for (const std::string& id : ids) {
                VTRY_ASSIGN(std::optional<LocalNode> row, get_one(conn, id));
                // An id without a row is passed over, so a list that repeats an id, or one already
                // undone, does not fail.
                if (!row) continue;
                // The row found may carry a different id from the one asked for. Rows beside it
                // can still be filed under either, so both ids are cleared below.
                const std::string& now_id = row->node.id;
                for (const char* sql : kBesideTheRow) {
                    VTRY(run_with_id(conn, sql, now_id));
                    if (now_id != id) VTRY(run_with_id(conn, sql, id));
                }
                // A row with a base timestamp is kept and flagged deleted, with its dirty mark
                // cleared; one without is erased outright.
                if (row->base_ts) {
                    row->deleted = true;
                    row->dirty = false;
                    VTRY(write_node(conn, *row));
                } else {
                    VTRY(run_with_id(conn, "DELETE FROM nodes WHERE id = ?1", now_id));
                }
            }
            return {};
        });
    });
}

// Restores a full file name where the row holds only its beginning. Held "quarterly rep" becomes
// "quarterly report.pdf", while an unrelated "notes" is left alone. Content and metadata are
// judged separately, so one may change without the other. A missing row counts as success.
Status DbFiles::keep_file_name(std::string_view file_id, std::string_view full_name) const {
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        VTRY_ASSIGN(Stmt read,
                    Stmt::prepare(conn, "SELECT content, metadata FROM nodes WHERE id = ?1"));
        read.bind_text(1, file_id);
        VTRY_ASSIGN(bool has_row, read.step());
        if (!has_row) return {};
        VTRY_ASSIGN(std::optional<std::string> content, read.opt_text(0));
        VTRY_ASSIGN(std::optional<std::string> metadata_text, read.opt_text(1));
        // Absent content is filled in whatever the name; content that exists is replaced only by a
        // longer form of itself.
        if (!content || extends(full_name, *content)) {
            VTRY_ASSIGN(Stmt update,
                        Stmt::prepare(conn, "UPDATE nodes SET content = ?2 WHERE id = ?1"));
            update.bind_text(1, file_id).bind_text(2, full_name);
            VTRY(update.run());
        }
        if (!metadata_text) return {};
        model::Json metadata = model::parse_bounded(*metadata_text);
        // Metadata that is not a JSON object is left as it is, since rewriting it would lose
        // whatever it holds.
        if (!metadata.is_object()) return {};
        auto original = metadata.find("original_path");
        if (original == metadata.end() || !original->is_string() ||
            !extends(full_name, original->get_ref<const std::string&>()))
            return {};
        *original = std::string(full_name);
        // Only this entry of the parsed object was changed; the other entries are written back
        // with it.
        VTRY_ASSIGN(Stmt update,
                    Stmt::prepare(conn, "UPDATE nodes SET metadata = ?2 WHERE id = ?1"));
        update.bind_text(1, file_id).bind_text(2, json::compact(metadata));
        return update.run();
    });
}

// Checks the destination once, then moves the files one by one, each under its own lock. An error
// stops the loop, but files moved before it stay moved. The result counts real moves: for a, b, a,
// with both elsewhere at the start, it is 2, because the second a is already in place.
Result<std::uint64_t> DbFiles::move_files(const std::vector<std::string>& file_ids,
                                          const std::optional<std::string>& new_parent) const {
    VTRY(check_destination(db(), new_parent));
    std::uint64_t moved = 0;
    for (const std::string& id : file_ids) {
        VTRY_ASSIGN(std::optional<LocalNode> file, db().get(id));
        if (is_gone(file)) return Error::not_found(id);
        if (file->node.role != model::role::resource)
            return Error::cannot_move("only files can be moved this way");
        // Spares a file already in place the second read; move_one repeats the test on the row it
        // reads under its lock.
        if (file->node.parent_id == new_parent) continue;
        VTRY_ASSIGN(bool did_move, move_one(db(), id, new_parent));
        if (did_move) ++moved;
    }
    return moved;
}

// Maps each file to the notes that link to it. A file no note links to has no entry, rather than
// an empty list.
Result<std::map<std::string, std::vector<std::string>>> DbFiles::file_usage() const {
    using Usage = std::map<std::string, std::vector<std::string>>;
    return with_conn(db(), [](sqlite3* conn) -> Result<Usage> {
        VTRY_ASSIGN(std::vector<LocalNode> files,
                    select(conn, "role = " VELMAR_SQL_ROLE_RESOURCE " AND deleted = 0"));
        // Built from live files only, so a link to a deleted file does not count as a use.
        const resource::FileIndex index = resource::FileIndex::of_files(files);
        VTRY_ASSIGN(
            Stmt notes,
            Stmt::prepare(conn,
                          "SELECT id, COALESCE(content, ''), COALESCE(content_compiled, '') "
                          "FROM nodes WHERE role = " VELMAR_SQL_ROLE_DOCUMENT " AND deleted = 0"));
        Usage usage;
        for (;;) {
            VTRY_ASSIGN(bool has_row, notes.step());
            if (!has_row) return usage;
            VTRY_ASSIGN(std::string note_id, notes.text(0));
            // Made anew for each note and shared by its two text columns. A note that links a file
            // twice in its content and once in its compiled content is listed once under that
            // file.
            std::unordered_set<std::string> seen;
            for (int col = 1; col <= 2; ++col) {
                VTRY_ASSIGN(std::string text, notes.text(col));
                for (const std::string& url : resource::urls_in(text)) {
                    std::optional<std::string> file_id = index.lookup(url);
                    if (file_id && seen.insert(*file_id).second) usage[*file_id].push_back(note_id);
                }
            }
        }
    });
}

}  // namespace velmar_core::db
