#pragma once

// The store's side of sync: the work lists of a run, the counters, the writes that follow a
// push, and imported rows held back from upload.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// Nodes still to be created on the server.
struct WaitingCounts {
    std::int64_t others = 0;  // every role but files
    std::int64_t files = 0;
    bool operator==(const WaitingCounts&) const = default;
};

// An edit the server took, waiting to be marked synced with others in one commit.
struct AnsweredPush {
    std::string id;
    model::Node server;
    std::int64_t pushed_ts = 0;
};

// A node of an import; a held one stays out of the sync's uploads until released.
struct ImportedNode {
    model::Node node;
    bool hold = false;
    std::string origin;  // a backup's node: see import_origin_key; empty for others
};

// The server HTML of a held note, rendered from its text as it was at `stamp`.
struct PreparedNote {
    std::string id;
    std::string compiled;
    std::int64_t stamp = 0;
};

// A row's sync columns; the pull reads them for every row at once.
struct SyncStamp {
    std::optional<std::int64_t> base_ts;
    bool dirty = false;
    bool deleted = false;
};

// Sync bookkeeping (sources in db_sync.cpp).
class DbSync : protected DbPart<DbSync> {
public:
    Result<std::vector<LocalNode>> pending_creates() const;
    Result<std::vector<LocalNode>> pending_updates() const;
    Result<std::vector<LocalNode>> pending_deletes() const;
    // The rows with a change to send whose parent is a provisional id that no row has: one whose
    // parent was replaced since takes the id the parent has now; the others, which nothing can
    // place, are answered.
    Result<std::vector<LocalNode>> stranded_nodes() const;
    Result<std::vector<LocalNode>> synced() const;
    Result<std::int64_t> count_dirty() const;
    Result<WaitingCounts> count_waiting() const;
    // After a push: true when nobody changed the row while the push ran (it is then clean).
    Result<bool> mark_synced(std::string_view id, const model::Node& server,
                             std::int64_t pushed_ts) const;
    // mark_synced of each, in one commit. An edit the server took whose mark a crash lost is told
    // apart by the next run's check: the server's copy is what this device sent.
    Status mark_synced_all(const std::vector<AnsweredPush>& answered) const;
    // Writes the server's copy as a synced row; with content_loaded false an existing row keeps
    // its texts.
    Status store_remote(const model::Node& server, bool content_loaded) const;
    Status hard_delete(std::string_view id) const;
    Result<LocalNode> insert_imported(const model::Node& node, bool hold) const;
    // Many nodes in one commit: all of them are written, or none.
    Status insert_imported_all(const std::vector<ImportedNode>& nodes) const;
    Result<std::vector<std::string>> held_ids() const;
    Status release_held(std::string_view id) const;
    // Under one hold of the lock; the first failure ends the walk, ids released before it stay so.
    Status release_held(const std::vector<std::string>& ids) const;
    // Writes each held note's HTML and releases it, all or nothing, keeping its stamp and logging
    // no edit: rendering is no change of the note. A note changed since its HTML was rendered
    // (another stamp), one not held and one gone are left as they are. The ids released.
    Result<std::vector<std::string>> release_prepared(const std::vector<PreparedNote>& notes) const;
    // Every row's sync columns by id, in one read: what the pull may pass over without a row
    // read per node (it decides again under the lock before it writes).
    Result<std::unordered_map<std::string, SyncStamp>> sync_stamps() const;

protected:
    DbSync() = default;

private:
    friend class DbPart<DbSync>;
};

}  // namespace velmar_core::db
