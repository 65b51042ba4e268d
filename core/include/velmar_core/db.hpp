#pragma once

// The notes store: one SQLite (SQLCipher) database per account, reached through Db.
//
// Db is a shared handle: copies share one connection behind one lock, so the session, the sync
// run and an import can each hold the store by value. Its operations are const, the writing ones
// too, because they change the database, not the handle; the lock makes each of them safe to call
// from any thread. A fault thrown inside a locked section marks the handle broken; every later
// operation then fails with one fixed Database error. The row routines that run with the lock
// held, on the raw connection, are the store's own (core/src/db_internal.hpp).
//
// Each area of the store is a part of Db with its own header (db_tags.hpp, db_search.hpp,
// db_files.hpp, db_sync.hpp, ...) that mirrors its source; this header keeps the opening, the
// key/value state and the node rows, and brings the parts together.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/db_activity.hpp"
#include "velmar_core/db_copy.hpp"
#include "velmar_core/db_file_index.hpp"
#include "velmar_core/db_files.hpp"
#include "velmar_core/db_ids.hpp"
#include "velmar_core/db_part.hpp"
#include "velmar_core/db_repair.hpp"
#include "velmar_core/db_search.hpp"
#include "velmar_core/db_sync.hpp"
#include "velmar_core/db_sync_apply.hpp"
#include "velmar_core/db_tags.hpp"
#include "velmar_core/db_thumbs.hpp"
#include "velmar_core/db_tree.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::db {

// ---------------------------------------------------------------------------------------------
// Clock

// Milliseconds since 1970 UTC; 0 for a time before 1970.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);
// The store's clock: every time stamp it writes comes from here.
std::int64_t now_ms();
// Tests only: while set, now_ms answers this value instead of reading the wall clock.
void set_test_clock(std::optional<std::int64_t> fixed_ms);

// ---------------------------------------------------------------------------------------------
// State keys

// The state key that names the id a replaced id now has (a local id the server replaced, or a
// node detached to be created again).
std::string alias_key(std::string_view old_id);
// The state key that names the node an import made from a backup's node: the id that node had
// in the database the backup was made from (its local id there, else its archive id).
std::string import_origin_key(std::string_view origin);
// The state key that marks a server file's full name as checked.
std::string name_check_key(std::string_view file_id);

class Db : public DbActivity,
           public DbTree,
           public DbCopy,
           public DbFiles,
           public DbThumbs,
           public DbSync,
           public DbIds,
           public DbRepair,
           public DbSyncApply,
           public DbTags,
           public DbSearch,
           public DbFileIndex {
public:
    // Opens or creates the file, keys it when a key is given (64 hex digits) and brings it to the
    // current schema.
    static Result<Db> open_with(const std::filesystem::path& path,
                                const std::optional<std::string>& key);
    // The file SQLite opened (absolute); empty for a database in memory.
    std::filesystem::path file_path() const;
    // True when the file at file_path() is no longer the one this handle opened: it, or its
    // folder, was removed or another file was put in its place. Writes through the handle then
    // reach a file that no later start opens.
    bool file_replaced() const;

    // -- Key/value state
    Result<std::optional<std::string>> get_state(std::string_view key) const;
    Status set_state(std::string_view key, std::string_view value) const;

    // -- Node rows and look-up
    Result<std::optional<LocalNode>> get(std::string_view id) const;
    // Live nodes by role, then manual order descending (absent = 0), then name byte-wise.
    Result<std::vector<LocalNode>> list_visible() const;
    // The same list with `content` and `content_compiled` absent for every node but a file: the
    // tree's list, whose notes' texts are read one at a time as they are opened.
    Result<std::vector<LocalNode>> list_visible_without_texts() const;
    // The same rows in the same order, one at a time and with no list of them all: `visit` sees
    // each in one record reused from row to row; an error it returns ends the scan with it. It
    // runs under the store's lock, so it must not call the store.
    Status each_visible_without_texts(const std::function<Status(const LocalNode&)>& visit) const;

    struct Shared;

private:
    // The store's sources reach the connection through it (core/src/db_internal.hpp).
    friend struct DbAccess;
    explicit Db(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmar_core::db