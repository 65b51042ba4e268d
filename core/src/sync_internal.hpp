#pragma once

// The steps of a sync run and the state they share; only the whole run (sync.hpp) is public.

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmar_core/sync.hpp"

namespace velmar_core::sync {

// A line of "errors" about one node: `word "name": <error text>`.
std::string node_line(std::string_view word, std::string_view name, std::string_view error_text);

// A failure that no other request of the run can escape: the network, or the session itself
// refused.
bool ends_run(const error::Error& error);

// A failure that concerns one node: one that ends the run is returned; any other becomes the
// node's line of "errors" and the run goes on.
Status end_run_or_report(SyncReport& report, std::string_view word, std::string_view name,
                         error::Error error);

// The state one run lends to its steps.
struct RunState {
    SyncReport report;
    std::set<std::string> failed_creates;  // ids whose create or upload failed this run
    bool files_waiting = false;            // a file waited for a storage address
    bool shared_listed = true;             // the server listed the nodes shared with the user
    bool files_uploaded = false;           // a file went up since the last placeholder pass
    ProgressSink progress;                 // may be empty
    model::IdMap followed;                 // the local ids replaced so far whose links still wait
    std::string user_id;                   // the signed-in user's
    std::unordered_map<std::string, std::int64_t> levels;  // of shared nodes, by id
    // Nodes went up again under new ids after a deletion on the server: the notes and boards
    // that name them were rewritten, and go up in this run too.
    bool relinked = false;
    // A detached node's provisional id -> its pair in report.replaced, which its create moves on
    // to the server's id: the page follows one step from the id it knows.
    std::unordered_map<std::string, std::size_t> detached_pairs;
};

// Tells the page that `old_id` is `new_id` now.
void note_replaced(RunState& run, const std::string& old_id, const std::string& new_id);
// Nodes whose parent names no node, under any id it had, are named in the report's errors
// instead of waiting for ever without a word.
Status report_stranded(const db::Db& db, RunState& run);

// A run's steps take the session's store and client and send their requests one at a time (the
// pull reads the notes it takes on a few connections at once, and decides on them in order);
// the store's lock is held only inside each store operation, never across a request. A step returns
// the error that ends the run; a failure that concerns one node is a line of the report instead,
// and the node stays pending for the next run.

// New nodes and files, parents first, in passes until a pass creates nothing.
Status push_creates(const db::Db& db, const api::ApiClient& api, RunState& run);
// One file: true ("waiting") when no storage address is known and nothing was sent.
Result<bool> upload_file(const db::Db& db, const api::ApiClient& api, const model::LocalNode& file);
// The node's parent is not on the server yet.
bool parent_unresolved(const model::Node& node);
// The state key of the type the server last took for an extension (lower-cased).
std::string mime_key(std::string_view extension);

// The server's nodes by the provisional id they were created from, the oldest of each.
std::unordered_map<std::string, model::Node> created_from(std::vector<model::Node> listed);

// Edits of nodes the server knows, after a version check.
Status push_updates(const db::Db& db, const api::ApiClient& api, RunState& run);
// Deletions made here, children first; the user's own list tells what is still below a node.
Status push_deletes(const db::Db& db, const api::ApiClient& api, RunState& run,
                    const std::string& user_id);
// The server's own and shared nodes, then the removal of what it no longer lists (only when
// the shared ones were listed too).
Status pull(const db::Db& db, const api::ApiClient& api, RunState& run, const std::string& user_id);

// The largest node list a run takes in: a few times what the store holds (the wire spells every
// field out), and room for what other devices added; a new device has the room alone.
std::uint64_t list_answer_cap(const db::Db& db);

// The pull stores the shared nodes' access levels it read, and answers how many known nodes'
// levels changed.
Result<std::size_t> store_levels(const db::Db& db,
                                 const std::unordered_map<std::string, std::int64_t>& levels);

// The file steps never fail a run.
void probe_storage(const db::Db& db, const api::ApiClient& api);
void repair_cut_names(const db::Db& db, const api::ApiClient& api);
void prefetch_files(const db::Db& db, const api::ApiClient& api, RunState& run);

}  // namespace velmar_core::sync
