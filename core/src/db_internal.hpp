#pragma once

// What the store's sources share and nothing outside the store sees: the handle's inside and the
// small routines every area needs. The statement wrapper is in db_stmt.hpp.

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_stmt.hpp"
#include "velmar_core/db.hpp"

namespace velmar_core::db {

using error::Error;

// What the link graph keeps of its work from one call to the next (defined in db_search.cpp):
// its id table and the sizes the last graph reached, so that a repeated graph takes fresh memory
// only for what it returns. Freed blocks of these sizes go back to the kernel, and every page
// faulted in again costs some tens of microseconds.
struct LinkGraphWork;
struct LinkGraphWorkDeleter {
    void operator()(LinkGraphWork* work) const;
};

struct Db::Shared {
    explicit Shared(sqlite3* connection) : conn(connection) { cache.attach_to(conn); }
    // Cached statements go first: a connection with statements left would never close.
    ~Shared() {
        cache.clear();
        sqlite3_close_v2(conn);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    sqlite3* const conn;
    std::mutex lock;
    bool broken = false;                                              // guarded by lock
    std::unique_ptr<LinkGraphWork, LinkGraphWorkDeleter> graph_work;  // guarded by lock
    StmtCache cache;
    // The opened file's identity, as the path gave it at the open; unset for a database in
    // memory. Set once, before the handle is shared.
    std::optional<std::pair<dev_t, ino_t>> file_id;
    std::filesystem::path opened_path;
};

// A connection closed when it goes (before it becomes a handle, or for a one-off look).
struct ConnCloser {
    void operator()(sqlite3* conn) const { sqlite3_close_v2(conn); }
};
using OwnedConn = std::unique_ptr<sqlite3, ConnCloser>;

// The fixed answer of a handle after a fault inside a locked section.
Error broken_handle_error();

struct DbAccess {
    static Db::Shared& shared(const Db& db) { return *db.shared_; }
    static Db make(std::shared_ptr<Db::Shared> shared) { return Db(std::move(shared)); }
};

// Runs `work(sqlite3*)` under the store's lock and returns its Result. The lock is not
// re-entrant: code that already holds it uses the lock-free row routines on the connection it
// was given, never the locking Db operations.
//
// A fault (any exception) inside `work` must not leave a connection in an unknown state in use:
// the handle is marked broken and this and every later call answer broken_handle_error().
template <class Work>
auto with_conn(const Db& db, Work&& work) {
    using R = std::invoke_result_t<Work&, sqlite3*>;
    Db::Shared& shared = DbAccess::shared(db);
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.broken) return R(broken_handle_error());
    try {
        return work(shared.conn);
    } catch (...) {
        shared.broken = true;
        return R(broken_handle_error());
    }
}

// The roles as SQL text, pasted into the store's fixed statements (see model::role).
#define VELMAR_SQL_ROLE_DOCUMENT "3"
#define VELMAR_SQL_ROLE_RESOURCE "4"
static_assert(VELMAR_SQL_ROLE_DOCUMENT[0] - '0' == model::role::document);
static_assert(VELMAR_SQL_ROLE_RESOURCE[0] - '0' == model::role::resource);

// ---------------------------------------------------------------------------------------------
// Node rows (lock-free: call only with the lock held, on the connection given by with_conn)

// The 25 columns of `nodes`, in table order; position is parameter number and column number.
inline constexpr std::string_view kNodeColumns =
    "id,parent_id,user_id,role,name,description,tags,color,icon,thumbnail,theme,accessibility,"
    "access,display,sort_order,size,metadata,content,content_compiled,created_ts,updated_ts,"
    "base_ts,dirty,deleted,content_loaded";
// The same columns with the texts of every node but a file read as NULL.
inline constexpr std::string_view kNodeColumnsWithoutTexts =
    "id,parent_id,user_id,role,name,description,tags,color,icon,thumbnail,theme,accessibility,"
    "access,display,sort_order,size,metadata,"
    "CASE WHEN role = " VELMAR_SQL_ROLE_RESOURCE
    " THEN content END,"
    "CASE WHEN role = " VELMAR_SQL_ROLE_RESOURCE
    " THEN content_compiled END,"
    "created_ts,updated_ts,base_ts,dirty,deleted,content_loaded";

// INSERT OR REPLACE of the whole row. A row with a change of its own to send names other nodes
// by the ids they have now: a replaced id it names (its parent, a link, a board card) is written
// as the id that replaced it, whenever the row is written, so that nothing made under a
// provisional id the page still shows is stranded.
Status write_node(sqlite3* conn, const LocalNode& node);
// The ids a row names that an "alias:" record moved on, each with the id it names now.
struct MovedIds {
    std::optional<std::string> parent;
    model::IdMap links;  // "#local-…" in its texts
    model::IdMap cards;  // the keys of its board
    bool empty() const { return !parent && links.empty() && cards.empty(); }
};
Result<MovedIds> moved_ids_named(sqlite3* conn, const LocalNode& row);
void follow_moved_ids(LocalNode& row, const MovedIds& moved);
// Both, for a writer that answers the row as written.
Status follow_moved(sqlite3* conn, LocalNode& row);
// "SELECT <columns> FROM nodes WHERE <condition>"; the condition is a fixed text without
// parameters.
Result<std::vector<LocalNode>> select(sqlite3* conn, std::string_view condition);
// Look-up by id, following "alias:" state rows for a replaced id. Tombstones are returned too.
Result<std::optional<LocalNode>> get_one(sqlite3* conn, std::string_view id);
// The id that the row `id` once named has now, through its "alias:" records (a local id the
// server replaced, a node detached to be created again); `id` itself when it has none.
Result<std::string> current_id(sqlite3* conn, std::string_view id);

// The one writer of activity entries; runs under the caller's lock. Local edits fold into the
// node's newest entry within half an hour; the table keeps the newest 20,000 entries.
Status log_activity(sqlite3* conn, std::int64_t ts, std::string_view kind, const LocalNode& node,
                    std::int64_t count, std::string_view src);

// ---------------------------------------------------------------------------------------------
// Tree (lock-free part)

// The id first, then everything below it breadth first (tombstones included), each id once.
Result<std::vector<std::string>> subtree_ids(sqlite3* conn, std::string_view id);

// mark_synced on the connection; `before`, when given, changes the row first.
Result<bool> mark_synced_row(sqlite3* conn, std::string_view id, const model::Node& server,
                             std::int64_t pushed_ts, const std::function<void(LocalNode&)>& before);
// replace_id on the connection, in the caller's transaction.
Status replace_id_row(sqlite3* conn, std::string_view old_id, std::string_view new_id);

// Sizes the page cache to hold the whole database, up to a bound (a quarter of the memory, at
// most 2 GiB): an encrypted page is decrypted each time it enters the cache, so a full scan
// repeated over a cache smaller than the table decrypts all of it again. The cache takes memory
// only for pages read. Full scans call it first, so that a store grown since opening is fitted.
Status fit_page_cache(sqlite3* conn);

// Key/value state on a connection already under the lock.
Result<std::optional<std::string>> state_get(sqlite3* conn, std::string_view key);
Status state_set(sqlite3* conn, std::string_view key, std::string_view value);

// Every row of a statement over the node columns.
Result<std::vector<LocalNode>> read_nodes(Stmt& stmt);
// The current row of such a statement, into `node`; every field is set, none left from a row
// read before.
Status read_node_row_into(const Stmt& stmt, LocalNode& node);

// Moves updated_ts forward to max(now, previous + 1) and sets dirty and content_loaded: the
// stamp of every change made for the user to an existing node.
void stamp_change(LocalNode& node);

// The local-edit stamp: reads the node (missing or deleted: NotFound with the id), applies
// `change` (returning void or Status), stamps it and writes it back. Runs under the caller's lock.
template <class Change>
Result<LocalNode> local_edit(sqlite3* conn, std::string_view id, Change&& change) {
    VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
    if (!found || found->deleted) return Error::not_found(std::string(id));
    LocalNode node = std::move(*found);
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, LocalNode&>>) {
        change(node);
    } else {
        VTRY(change(node));
    }
    stamp_change(node);
    VTRY(write_node(conn, node));
    return node;
}

// A random version-4 UUID: 16 bytes from the system's cryptographic generator.
std::array<unsigned char, 16> random_uuid_bytes();
// Lower-case hyphenated form (36 characters).
std::string uuid_text(const std::array<unsigned char, 16>& bytes);

// The row of a node made here: a fresh provisional id, private, stamped `now`, dirty.
LocalNode new_local_row(const NewNode& fresh, std::int64_t now);
// The fields of a conflict copy of `local`, named for the time `now`.
NewNode conflict_copy_fields(const LocalNode& local, std::int64_t now);

// The absolute form of a path for SQLite, so that no file name is ever read as a URI; a path
// holding a zero byte is refused with Database.
Result<std::string> sqlite_path(const std::filesystem::path& path);

// Brings the file to the current schema, backfilling the history and search tables of a file
// that lacks them (db_schema.cpp).
Status apply_schema(sqlite3* conn);

// Every connection, before it reads a schema: the schema's triggers and views may call only
// harmless functions, and no SQL can write the file's structure directly.
Status harden(sqlite3* conn);

// -- Keys (db_copy.cpp). A key is 64 hexadecimal digits, a raw SQLCipher key; it never appears in
//    an error text.
// Checks the key's form, keys the connection and probes it.
Status apply_key(sqlite3* conn, std::string_view key);
// Checks that the (keyed or unkeyed) file reads as a database.
Status probe(sqlite3* conn);

// The activity entries of a node taken in from the server (db_activity.cpp).
Status log_remote_entries(sqlite3* conn, const LocalNode& node, bool is_new);

// -- Sync rows (db_sync_apply.cpp)
// The server's copy as a synced row over `local` (none: a new node); a copy that is not a whole
// one (content_loaded false) keeps the local row's texts.
LocalNode remote_row(const model::Node& server, const std::optional<LocalNode>& local,
                     bool content_loaded);

}  // namespace velmar_core::db
