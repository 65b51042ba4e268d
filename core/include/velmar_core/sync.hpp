#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmar_core/api.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::sync {

// ---------------------------------------------------------------------------------------------
// The report of one sync run. Its JSON form goes to the front end as the answer of a sync and
// as the payload of "sync-finished": keys in declared order, compact.

enum class ConflictKind {
    BothModified,               // "both_modified": the local version went to a conflict copy
    DeletedRemotely,            // "deleted_remotely": edited here, gone on the server
    EditedRemotelyAfterDelete,  // "edited_remotely_after_delete": the deletion was dropped
    // "access_lost": another user's node this user had changed is no longer theirs to reach (the
    // owner ended the sharing, or deleted it); the unsent text went to a note of the user's own
    AccessLost,
    // "view_only": another user's node this user may only view; the unsent text went to a note
    // of the user's own, and the node holds the server's version again
    ViewOnly,
    // "server_kept": changed here and on the server, and this device's version held nothing of
    // its own beyond the node's own fields (a folder, a renamed file, a note with the same
    // text): the server's version stays, with no copy; `name` is the name kept and
    // `other_name` the one this device had, when it differed
    ServerKept,
};

const char* to_string(ConflictKind kind);

struct Conflict {
    ConflictKind kind = ConflictKind::BothModified;
    std::string node_id;
    std::string name;
    std::optional<std::string> copy_id;  // BothModified, and AccessLost when a text was kept
    std::optional<std::string> other_name = std::nullopt;  // ServerKept

    std::string to_json_text() const;
    bool operator==(const Conflict&) const = default;
};

struct SyncReport {
    std::uint64_t pushed_created = 0;
    std::uint64_t pushed_updated = 0;
    std::uint64_t pushed_deleted = 0;
    std::uint64_t pulled_new = 0;
    std::uint64_t pulled_updated = 0;
    std::uint64_t pulled_deleted = 0;
    std::vector<Conflict> conflicts;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> replaced;  // [provisional id, server id]
    // The refusal of the session that ended the run early; the rest tells what was done before.
    std::optional<std::string> stopped_by;

    std::string to_json_text() const;
    bool operator==(const SyncReport&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The sync engine: the whole run, in its fixed order (its steps are in sync_internal.hpp);
// called only by Session::sync.
// How far the push of new nodes has come: `sent` of the `total` waiting when it began (a parent
// brought back along the way adds to it). Reported once at the start, when anything waits, then
// after each node created; called on the syncing thread.
struct PushProgress {
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    bool operator==(const PushProgress&) const = default;
};
using ProgressSink = std::function<void(const PushProgress&)>;

Result<SyncReport> sync(const db::Db& db, const api::ApiClient& api, const std::string& user_id,
                        const ProgressSink& progress = {});

// Access levels of nodes other users share with this one, as the last pull read them.
inline constexpr std::int64_t kViewLevel = 1;  // may read, not edit
// Every shared node's level, by id.
Result<std::unordered_map<std::string, std::int64_t>> stored_levels(const db::Db& db);
// The level of one node, or none when the server gave none (the user's own nodes among them).
Result<std::optional<std::int64_t>> access_level(const db::Db& db, std::string_view id);
// Refuses a change of a node the user may only view, in the user's words.
Status check_editable(const db::Db& db, std::string_view id);

}  // namespace velmar_core::sync
