#pragma once

// The notes store: one SQLite (SQLCipher) database per account, reached through Db.
//
// Db owns one connection behind one lock. The lock is not re-entrant: code that already holds it
// (inside Db::with_conn) uses the lock-free row routines below on the connection it was given,
// never the locking Db operations. A fault thrown inside a locked section marks the handle
// broken; every later operation then fails with one fixed Database error.
//
// Layout of this header: one section per area of the store. Each area adds its Db members in a
// section of its own (for example "// Tags and statistics", "// Files and blobs", "// Search")
// and keeps its sources in db_<area>.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmar_core::db {

using model::LocalNode;
using model::NewNode;

// ---------------------------------------------------------------------------------------------
// Clock

// Milliseconds since 1970 UTC; 0 for a time before 1970.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);
// The store's clock: every time stamp it writes comes from here.
std::int64_t now_ms();
// Tests only: while set, now_ms answers this value instead of reading the wall clock.
void set_test_clock(std::optional<std::int64_t> fixed_ms);

// ---------------------------------------------------------------------------------------------
// Node rows (lock-free: call only with the lock held, on the connection given by with_conn)

// The 25 columns of `nodes`, in table order; position is parameter number and column number.
inline constexpr std::string_view kNodeColumns =
    "id,parent_id,user_id,role,name,description,tags,color,icon,thumbnail,theme,accessibility,"
    "access,display,sort_order,size,metadata,content,content_compiled,created_ts,updated_ts,"
    "base_ts,dirty,deleted,content_loaded";

// INSERT OR REPLACE of the whole row.
Status write_node(sqlite3* conn, const LocalNode& node);
// A row of the 25 columns in kNodeColumns order.
Result<LocalNode> row_to_local(sqlite3_stmt* row);
// "SELECT <columns> FROM nodes WHERE <condition>"; the condition is a fixed text without
// parameters.
Result<std::vector<LocalNode>> select(sqlite3* conn, std::string_view condition);
// Look-up by id, following an "alias:" state row one step for a replaced local id. Tombstones
// are returned too.
Result<std::optional<LocalNode>> get_one(sqlite3* conn, std::string_view id);

// ---------------------------------------------------------------------------------------------
// Activity log

struct Activity {
    std::int64_t id = 0;
    std::int64_t ts = 0;
    std::string kind;
    std::string node_id;
    std::int64_t role = 0;
    std::string name;
    std::int64_t count = 1;
    std::string src;

    // One compact object, keys in declared order.
    std::string to_json_text() const;
    bool operator==(const Activity&) const = default;
};

std::string to_json_text(const std::vector<Activity>& entries);

// The one writer of activity entries; runs under the caller's lock. Local edits fold into the
// node's newest entry within half an hour; the table keeps the newest 20,000 entries.
Status log_activity(sqlite3* conn, std::int64_t ts, std::string_view kind, const LocalNode& node,
                    std::int64_t count, std::string_view src);

// ---------------------------------------------------------------------------------------------
// Tree (lock-free part)

// The id first, then everything below it breadth first (tombstones included), each id once.
Result<std::vector<std::string>> subtree_ids(sqlite3* conn, std::string_view id);

// ---------------------------------------------------------------------------------------------

class Db {
public:
    // Opens or creates the file, keys it when a key is given (64 hex digits) and brings it to the
    // current schema.
    static Result<Db> open_with(const std::filesystem::path& path,
                                const std::optional<std::string>& key);

    // Runs `work(sqlite3*)` under the store's lock and returns its Result. Defined in
    // core/src/db_internal.hpp, which store sources include; nothing outside the store calls it.
    template <class Work>
    auto with_conn(Work&& work) const;

    // -- Key/value state
    Result<std::optional<std::string>> get_state(std::string_view key) const;
    Status set_state(std::string_view key, std::string_view value) const;

    // -- Node rows and look-up
    Result<std::optional<LocalNode>> get(std::string_view id) const;
    // Live nodes by role, then manual order descending (absent = 0), then name byte-wise.
    Result<std::vector<LocalNode>> list_visible() const;

    // -- Activity log
    Status log_remote(const LocalNode& node, bool is_new) const;
    Status log_remote_delete(const LocalNode& node) const;
    // Newest first; entries stamped at or after `since` (0 when absent).
    Result<std::vector<Activity>> activity(std::optional<std::int64_t> since,
                                           std::int64_t limit) const;

    // -- Tree operations
    Result<LocalNode> create_node(const NewNode& fresh) const;
    // The number of ids in the deleted subtree.
    Result<std::uint64_t> delete_node(std::string_view id) const;
    Result<LocalNode> move_node(std::string_view id, const std::optional<std::string>& new_parent) const;
    Result<LocalNode> set_order(std::string_view id, std::optional<std::int64_t> order) const;
    // Gives each listed node its 1-based position as order; the number of nodes written.
    Result<std::uint64_t> reorder(const std::vector<std::string>& ids) const;

    // -- Conversion and backup (sources in vault.cpp)
    // Replaces nodes, blobs, held, activity and sync_state with the source file's rows.
    Status import_from(const std::filesystem::path& source, const std::optional<std::string>& key) const;
    // A compact copy without thumbnails and the file text index, in this database's form.
    Status copy_to(const std::filesystem::path& target) const;

    struct Shared;

private:
    explicit Db(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The schema step of opening; takes over the connection.
    static Result<Db> init(sqlite3* conn);

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmar_core::db
