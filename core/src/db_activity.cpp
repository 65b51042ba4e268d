// The activity log: one writer (log_activity), two writers for what the sync engine learns from
// the server, and the timeline read.

#include "db_internal.hpp"
#include "velmar_core/json.hpp"

namespace velmar_core::db {

namespace {

// Local edits of one node within this window of its newest entry fold into that entry.
constexpr std::int64_t kFoldWindowMs = 1'799'999;
// The log keeps the entries whose ids are among the newest this many numbers.
constexpr std::int64_t kKeptEntries = 20'000;
// A node from the server gets an "edit" beside its "create" only when updated this much later.
constexpr std::int64_t kRemoteEditGapMs = 60'000;

struct NewestEntry {
    std::int64_t id = 0;
    std::string kind;
    std::int64_t ts = 0;
};

// Newest means the highest id, that is the entry inserted last, and not the one with the latest
// ts. The two can differ, because remote entries carry the node's own timestamps.
Result<std::optional<NewestEntry>> newest_entry(sqlite3* conn, std::string_view node_id) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "SELECT id, kind, ts FROM activity WHERE node_id = ?1 "
                                         "ORDER BY id DESC LIMIT 1"));
    stmt.bind_text(1, node_id);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<NewestEntry>();
    NewestEntry entry;
    VTRY_ASSIGN(entry.id, stmt.integer(0));
    VTRY_ASSIGN(entry.kind, stmt.text(1));
    VTRY_ASSIGN(entry.ts, stmt.integer(2));
    return std::optional<NewestEntry>(std::move(entry));
}

// Whether the edit was folded (or dropped) into the newest entry, so nothing is inserted.
Result<bool> fold_local_edit(sqlite3* conn, std::int64_t ts, const LocalNode& node) {
    VTRY_ASSIGN(std::optional<NewestEntry> newest, newest_entry(conn, node.node.id));
    if (!newest) return false;
    // Signed on purpose: an edit stamped before the entry (clock set back) counts as within.
    const bool within = static_cast<__int128>(ts) - newest->ts <= kFoldWindowMs;
    // The difference is taken in 128 bits so that extreme stamps cannot overflow. For an entry at
    // 0, an edit at 1'799'999 still folds and one at 1'800'000 gets its own entry.
    if (!within) return false;
    // An edit soon after the creation is dropped: the "create" entry keeps its time and name.
    if (newest->kind == "create") return true;
    // An entry of another kind in between, such as a "delete", ends the folding, and the edit is
    // inserted after it.
    if (newest->kind != "edit") return false;
    // The entry takes the time and name of the latest edit; its count and src stay. As the window
    // is measured from the new time, a run of edits with short gaps keeps folding into one entry
    // however long it lasts.
    VTRY_ASSIGN(Stmt update,
                Stmt::prepare(conn, "UPDATE activity SET ts = ?2, name = ?3 WHERE id = ?1"));
    update.bind_int(1, newest->id).bind_int(2, ts).bind_text(3, node.node.name);
    VTRY(update.run());
    return true;
}

// Positions follow the SELECT in DbActivity::activity; the two must change together.
Result<Activity> read_activity(const Stmt& s) {
    Activity a;
    VTRY_ASSIGN(a.id, s.integer(0));
    VTRY_ASSIGN(a.ts, s.integer(1));
    VTRY_ASSIGN(a.kind, s.text(2));
    VTRY_ASSIGN(a.node_id, s.text(3));
    VTRY_ASSIGN(a.role, s.integer(4));
    VTRY_ASSIGN(a.name, s.text(5));
    VTRY_ASSIGN(a.count, s.integer(6));
    VTRY_ASSIGN(a.src, s.text(7));
    return a;
}

}  // namespace

std::string Activity::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("ts", ts)
        .field("kind", kind)
        .field("node_id", node_id)
        .field("role", role)
        .field("name", name)
        .field("count", count)
        .field("src", src)
        .end_object();
    return std::move(w).text();
}

std::string to_json_text(const std::vector<Activity>& entries) { return json::array_text(entries); }

Status log_activity(sqlite3* conn, std::int64_t ts, std::string_view kind, const LocalNode& node,
                    std::int64_t count, std::string_view src) {
    // Just local edits fold. Other kinds, and edits from the server, add a row on each call.
    if (kind == "edit" && src == "local") {
        VTRY_ASSIGN(bool folded, fold_local_edit(conn, ts, node));
        if (folded) return {};
    }
    VTRY_ASSIGN(Stmt insert,
                Stmt::prepare(conn,
                              "INSERT INTO activity(ts, kind, node_id, role, name, count, src) "
                              "VALUES(?1,?2,?3,?4,?5,?6,?7)"));
    insert.bind_int(1, ts)
        .bind_text(2, kind)
        .bind_text(3, node.node.id)
        .bind_int(4, node.node.role)
        .bind_text(5, node.node.name)
        .bind_int(6, count)
        .bind_text(7, src);
    VTRY(insert.run());
    // Must directly follow the insert on the same connection, since last_insert_rowid names the
    // row just added. Inserting id 25'000 deletes ids up to 5'000; up to id 20'000 nothing is
    // deleted. A folded edit returns earlier because it adds no row.
    VTRY_ASSIGN(Stmt trim,
                Stmt::prepare(conn, "DELETE FROM activity WHERE id <= last_insert_rowid() - ?1"));
    trim.bind_int(1, kKeptEntries);
    return trim.run();
}

Status log_remote_entries(sqlite3* conn, const LocalNode& node, bool is_new) {
    const std::int64_t created = node.node.created_timestamp;
    const std::int64_t updated = node.node.updated_timestamp;
    if (is_new) {
        VTRY(log_activity(conn, created, "create", node, 1, "remote"));
        // With created at 1'000'000, an update at 1'060'000 adds nothing and one at 1'060'001 adds
        // an "edit". The sum is taken in 128 bits so that a very large created stamp cannot
        // overflow.
        if (static_cast<__int128>(updated) > static_cast<__int128>(created) + kRemoteEditGapMs)
            VTRY(log_activity(conn, updated, "edit", node, 1, "remote"));
        return {};
    }
    // A known node gets its entry without the gap test, so the caller should call this once per
    // change received.
    return log_activity(conn, updated, "edit", node, 1, "remote");
}

Status DbActivity::log_remote(const LocalNode& node, bool is_new) const {
    return with_conn(db(), [&](sqlite3* conn) { return log_remote_entries(conn, node, is_new); });
}

Status DbActivity::log_remote_delete(const LocalNode& node) const {
    return with_conn(db(), [&](sqlite3* conn) {
        // Stamped with the local clock at the time of logging, not with one of the node's own
        // timestamps.
        return log_activity(conn, now_ms(), "delete", node, 1, "remote");
    });
}

Result<std::vector<Activity>> DbActivity::activity(std::optional<std::int64_t> since,
                                                   std::int64_t limit) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<Activity>> {
        VTRY_ASSIGN(
            Stmt stmt,
            Stmt::prepare(conn,
                          "SELECT id, ts, kind, node_id, role, name, count, src FROM activity "
                          "WHERE ts >= ?1 ORDER BY ts DESC, id DESC LIMIT ?2"));
        // The start is inclusive. Without one it is 0, which leaves out entries stamped before
        // 1970. SQLite takes a negative limit as no limit. Entries with equal ts come newest id
        // first, so the order is stable.
        stmt.bind_int(1, since.value_or(0)).bind_int(2, limit);
        std::vector<Activity> entries;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) return entries;
            VTRY_ASSIGN(Activity entry, read_activity(stmt));
            entries.push_back(std::move(entry));
        }
    });
}

}  // namespace velmar_core::db
