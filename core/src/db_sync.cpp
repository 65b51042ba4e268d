// The store's side of sync: the work lists of a run, the counters, the writes that follow a
// server answer, and the hold on imported nodes.
//
// Row states, by (base_ts, dirty, deleted): (NULL, any, 0) to be created on the server;
// (set, 1, 0) edited since the last sync; (set, any, 1) a tombstone waiting for the server's
// delete; (set, 0, 0) in step. Held ids are left out of creates, updates and count_waiting.
// The lists read through idx_nodes_pending: each names one of its terms ("base_ts IS NULL",
// "dirty = 1", "deleted = 1") as the index does, or SQLite reads every row instead.

#include "db_files_internal.hpp"
#include "note_lineage.hpp"

namespace velmar_core::db {

// A node deleted before the server knew it (base_ts NULL, deleted 1) is in neither this list nor
// pending_deletes(), so no request is made for it.
Result<std::vector<LocalNode>> DbSync::pending_creates() const {
    return with_conn(db(), [](sqlite3* conn) {
        return select(conn,
                      "base_ts IS NULL AND deleted = 0 AND id NOT IN (SELECT id FROM held) ORDER "
                      "BY created_ts");
    });
}

// The test on base_ts keeps this list apart from pending_creates(): a new row that is also dirty
// is listed there, not here. The oldest edit comes first.
Result<std::vector<LocalNode>> DbSync::pending_updates() const {
    return with_conn(db(), [](sqlite3* conn) {
        return select(
            conn,
            "base_ts IS NOT NULL AND dirty = 1 AND deleted = 0 AND id NOT IN (SELECT id FROM held) "
            "ORDER BY updated_ts");
    });
}

// Holds are not consulted here, unlike in the two lists above.
Result<std::vector<LocalNode>> DbSync::pending_deletes() const {
    return with_conn(
        db(), [](sqlite3* conn) { return select(conn, "base_ts IS NOT NULL AND deleted = 1"); });
}

// Finds unsent changes whose parent has a provisional id with no row. Where the parent's new id is
// known, the row is repaired and written here; just the others are returned, so this read also
// writes.
Result<std::vector<LocalNode>> DbSync::stranded_nodes() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<std::vector<LocalNode>> {
        // The "deleted = 1" term matches no row, as the next condition excludes it; it is there to
        // word the condition as the index does. The parent_id range is a prefix test: '.' follows
        // '-' in ASCII, so 'local-7f' falls inside it and 'local.7f' does not.
        VTRY_ASSIGN(std::vector<LocalNode> orphans,
                    select(conn,
                           "(base_ts IS NULL OR dirty = 1 OR deleted = 1) AND deleted = 0 AND "
                           "parent_id >= 'local-' AND parent_id < 'local.' AND NOT EXISTS "
                           "(SELECT 1 FROM nodes AS parent WHERE parent.id = nodes.parent_id) "
                           "AND id NOT IN (SELECT id FROM held)"));
        std::vector<LocalNode> stranded;
        for (LocalNode& orphan : orphans) {
            VTRY_ASSIGN(MovedIds moved, moved_ids_named(conn, orphan));
            if (!moved.parent) {
                stranded.push_back(std::move(orphan));
                continue;
            }
            // The repaired row is saved at once, so the next call finds its parent_id already
            // pointing to the new id.
            follow_moved_ids(orphan, moved);
            VTRY(write_node(conn, orphan));
        }
        return stranded;
    });
}

// Rows with unsent edits are included: base_ts 100 with dirty 1 is listed here and in
// pending_updates() as well.
Result<std::vector<LocalNode>> DbSync::synced() const {
    return with_conn(
        db(), [](sqlite3* conn) { return select(conn, "base_ts IS NOT NULL AND deleted = 0"); });
}

// Covers the whole table, tombstones and held rows included, but reads four columns rather than
// whole nodes. An empty base_ts marks a row the server has not confirmed.
Result<std::unordered_map<std::string, SyncStamp>> DbSync::sync_stamps() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<std::unordered_map<std::string, SyncStamp>> {
        VTRY_ASSIGN(Stmt stmt,
                    Stmt::prepare(conn, "SELECT id, base_ts, dirty, deleted FROM nodes"));
        std::unordered_map<std::string, SyncStamp> stamps;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) return stamps;
            VTRY_ASSIGN(std::string id, stmt.text(0));
            SyncStamp stamp;
            VTRY_ASSIGN(stamp.base_ts, stmt.opt_integer(1));
            VTRY_ASSIGN(std::int64_t dirty, stmt.integer(2));
            VTRY_ASSIGN(std::int64_t deleted, stmt.integer(3));
            stamp.dirty = dirty != 0;
            stamp.deleted = deleted != 0;
            stamps.emplace(std::move(id), stamp);
        }
    });
}

// Held rows and tombstones count here, so a single held import gives 1 while count_waiting() gives
// 0 for it.
Result<std::int64_t> DbSync::count_dirty() const {
    return with_conn(db(), [](sqlite3* conn) {
        return query_int(
            conn, "SELECT COUNT(*) FROM nodes WHERE base_ts IS NULL OR dirty = 1 OR deleted = 1");
    });
}

Result<WaitingCounts> DbSync::count_waiting() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<WaitingCounts> {
        // Each comparison yields 1 or 0, so its sum is a count: three new rows of which one is a
        // resource give others 2 and files 1. SUM over no rows is NULL, which integer() would
        // refuse, hence the COALESCE.
        VTRY_ASSIGN(
            Stmt stmt,
            Stmt::prepare(conn, "SELECT COALESCE(SUM(role != " VELMAR_SQL_ROLE_RESOURCE
                                "), 0), COALESCE(SUM(role = " VELMAR_SQL_ROLE_RESOURCE "), 0) "
                                "FROM nodes WHERE base_ts IS NULL AND deleted = 0 AND "
                                "id NOT IN (SELECT id FROM held)"));
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return binding_error("query returned no rows");
        WaitingCounts counts;
        VTRY_ASSIGN(counts.others, stmt.integer(0));
        VTRY_ASSIGN(counts.files, stmt.integer(1));
        return counts;
    });
}

// Answers true when the row still was what had been pushed. False covers both a missing row and
// one edited meanwhile, so a caller who must tell them apart has to look the row up, as
// settle_creates() does.
Result<bool> mark_synced_row(sqlite3* conn, std::string_view id, const model::Node& server,
                             std::int64_t pushed_ts,
                             const std::function<void(LocalNode&)>& before) {
    VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
    if (!found) return false;
    LocalNode& row = *found;
    // This has to run before the stamp is replaced below: the callback of settle_creates()
    // compares it with pushed_ts as well.
    if (before) before(row);
    model::Node& n = row.node;
    // The server's stamp becomes the base even when the local edit is kept, because the server now
    // holds the pushed version.
    row.base_ts = server.updated_timestamp;
    lineage::take(n, server);
    // An edit saved while the push was under way raised the stamp: the row keeps that edit
    // and stays dirty for the next run.
    const bool unchanged = n.updated_timestamp == pushed_ts;
    // Pushed at 100 and answered with 140: a row still at 100 moves to 140 and is clean. A row
    // saved again at 120 keeps 120 and its dirty flag, with base_ts 140.
    if (unchanged) {
        n.updated_timestamp = server.updated_timestamp;
        // An empty user id, a zero creation time or absent compiled content means the answer did
        // not carry it, so the local value stays.
        if (!server.user_id.empty()) n.user_id = server.user_id;
        if (server.created_timestamp != 0) n.created_timestamp = server.created_timestamp;
        n.size = server.size;
        if (server.content_compiled) n.content_compiled = server.content_compiled;
        row.dirty = false;
    }
    VTRY(write_node(conn, row));
    return unchanged;
}

Result<bool> DbSync::mark_synced(std::string_view id, const model::Node& server,
                                 std::int64_t pushed_ts) const {
    return with_conn(
        db(), [&](sqlite3* conn) { return mark_synced_row(conn, id, server, pushed_ts, {}); });
}

// One failed write undoes the whole batch. A row that is gone or was edited is no failure, and its
// false answer is dropped.
Status DbSync::mark_synced_all(const std::vector<AnsweredPush>& answered) const {
    if (answered.empty()) return {};
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            for (const AnsweredPush& push : answered)
                VTRY(mark_synced_row(conn, push.id, push.server, push.pushed_ts, {}));
            return {};
        });
    });
}

// Overwrites the row whatever its state: remote_row() clears dirty and deleted, so an unsent edit
// would be lost. Use take_remote() where one may be pending. Without loaded content, the text of
// an existing row is kept.
Status DbSync::store_remote(const model::Node& server, bool content_loaded) const {
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
        return write_node(conn, remote_row(server, local, content_loaded));
    });
}

// Removes the row itself and leaves no tombstone, so pending_deletes() will not report it. A hold
// left behind is swept by the next held_ids().
Status DbSync::hard_delete(std::string_view id) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return run_with_id(conn, "DELETE FROM nodes WHERE id = ?1", id);
    });
}

namespace {

// Makes several writes that belong together, so callers run it inside all_or_nothing().
Result<LocalNode> write_imported(sqlite3* conn, const model::Node& node, bool hold,
                                 std::string_view origin) {
    LocalNode row;
    row.node = node;
    // The owner is left blank until mark_synced_row() takes it from the server's answer.
    row.node.user_id.clear();
    if (!row.node.accessibility) row.node.accessibility = 1;
    // With no base_ts the node counts as new to the server, and pending_creates() lists it as soon
    // as it is not held.
    row.base_ts = std::nullopt;
    row.dirty = true;
    row.deleted = false;
    row.content_loaded = true;
    VTRY(write_node(conn, row));
    const std::int64_t created = row.node.created_timestamp;
    // The log entry carries the node's own creation time, raised to 1 when it is zero or negative;
    // the row keeps its value.
    VTRY(log_activity(conn, created < 1 ? 1 : created, "create", row, 1, "import"));
    // An id that is already held is left as it is instead of failing the import.
    if (hold) VTRY(run_with_id(conn, "INSERT OR IGNORE INTO held(id) VALUES(?1)", row.node.id));
    if (!origin.empty()) VTRY(state_set(conn, import_origin_key(origin), row.node.id));
    return row;
}

}  // namespace

Result<LocalNode> DbSync::insert_imported(const model::Node& node, bool hold) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<LocalNode> {
        // A note without its hold would be uploaded half-imported.
        LocalNode row;
        // The row is filled inside the transaction but returned after it, so a caller never gets a
        // node whose writes were rolled back.
        VTRY(all_or_nothing(conn, [&]() -> Status {
            VTRY_ASSIGN(row, write_imported(conn, node, hold, {}));
            return {};
        }));
        return row;
    });
}

// A failure at any node undoes the nodes before it too, along with their holds, log entries and
// origins.
Status DbSync::insert_imported_all(const std::vector<ImportedNode>& nodes) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            for (const ImportedNode& imported : nodes)
                VTRY(write_imported(conn, imported.node, imported.hold, imported.origin));
            return {};
        });
    });
}

Result<std::vector<std::string>> DbSync::held_ids() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<std::vector<std::string>> {
        // Holds of deleted or vanished nodes are dropped first, so each id returned belongs to a
        // live row.
        VTRY(exec(conn,
                  "DELETE FROM held WHERE id NOT IN (SELECT id FROM nodes WHERE deleted = 0)"));
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT id FROM held ORDER BY id"));
        return read_texts(stmt);
    });
}

Status DbSync::release_held(std::string_view id) const {
    return release_held(std::vector<std::string>{std::string(id)});
}

// Once its hold is gone, a new node shows up in pending_creates(). An id without a hold deletes
// nothing and is no error.
Status DbSync::release_held(const std::vector<std::string>& ids) const {
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        for (const std::string& id : ids)
            VTRY(run_with_id(conn, "DELETE FROM held WHERE id = ?1", id));
        return {};
    });
}

// Stores the compiled content and lifts the hold together. The answer names just the notes
// released; the rest are skipped without an error.
Result<std::vector<std::string>> DbSync::release_prepared(
    const std::vector<PreparedNote>& notes) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
        std::vector<std::string> released;
        VTRY(all_or_nothing(conn, [&]() -> Status {
            VTRY_ASSIGN(Stmt held, Stmt::prepare(conn, "SELECT 1 FROM held WHERE id = ?1"));
            for (const PreparedNote& note : notes) {
                // The statement serves every note, and SQLite refuses to bind while it still
                // stands on the previous note's row.
                held.reset();
                held.bind_text(1, note.id);
                VTRY_ASSIGN(bool is_held, held.step());
                if (!is_held) continue;
                VTRY_ASSIGN(std::optional<LocalNode> row, get_one(conn, note.id));
                // Content compiled from the note at stamp 100 does not fit a row saved again at
                // 120, so that note keeps its hold and its newer text.
                if (!row || row->deleted || row->node.updated_timestamp != note.stamp) continue;
                row->node.content_compiled = note.compiled;
                // The stamp and dirty flag are written back unchanged, so the note does not look
                // edited by the user.
                VTRY(write_node(conn, *row));
                VTRY(run_with_id(conn, "DELETE FROM held WHERE id = ?1", note.id));
                released.push_back(note.id);
            }
            return {};
        }));
        return released;
    });
}

}  // namespace velmar_core::db
