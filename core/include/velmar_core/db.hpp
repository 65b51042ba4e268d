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
// Layout of this header: one section per area of the store. Each area adds its Db members in a
// section of its own (for example "// Tags and statistics", "// Files and blobs", "// Search")
// and keeps its sources in db_<area>.cpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmar_core/extract.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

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

// The activity of one span of time, counted in the store: an import's entry counts its nodes.
struct ActivityTally {
    std::int64_t n = 0;  // events
    std::int64_t created = 0;
    std::int64_t edited = 0;
    std::int64_t deleted = 0;

    std::string to_json_text() const;
    bool operator==(const ActivityTally&) const = default;
};

std::string to_json_text(const std::vector<ActivityTally>& tallies);

// ---------------------------------------------------------------------------------------------
// Files, thumbnails, sync bookkeeping, id replacement and repairs (types)

// A preview as stored and as read.
struct CachedThumb {
    std::string kind;  // "image", "text", "table" or "none"
    std::string mime;  // of an image preview; empty for the other kinds
    std::string data;  // the bytes
    bool operator==(const CachedThumb&) const = default;
};

// Nodes still to be created on the server.
struct WaitingCounts {
    std::int64_t others = 0;  // every role but files
    std::int64_t files = 0;
    bool operator==(const WaitingCounts&) const = default;
};

// The name of a conflict copy made at `at_ms`: the name cut so that it and the suffix
// " (конфликт YYYY-MM-DD HH:MM)" (UTC) are at most 50 characters together.
std::string conflict_copy_name(std::string_view name, std::int64_t at_ms);

// The change a file rename makes: the name cut to 50 bytes, the full name in `content` and in
// the metadata's "original_path" (absent metadata becomes an object; a non-object stays).
void apply_file_name(LocalNode& file, std::string_view full_name);

// A server version the pull takes in; `whole` when the copy carries the node's texts.
struct RemoteTake {
    model::Node node;
    bool whole = false;
};

// An edit the server took, waiting to be marked synced with others in one commit.
struct AnsweredPush {
    std::string id;
    model::Node server;
    std::int64_t pushed_ts = 0;
};

// A create the server answered, waiting to be settled with others in one commit.
struct AnsweredCreate {
    std::string old_id;
    model::Node server;
    std::int64_t pushed_ts = 0;  // the row's updated_timestamp as it was sent
    // The texts as they went up, links to nodes created before rewritten.
    std::optional<std::string> sent_content;
    std::optional<std::string> sent_compiled;
};
enum class RemoteTaken { Declined, New, Updated };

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

// An attached file of an import, with its bytes.
struct ImportedFile {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name;
    std::string mime;
    std::string bytes;
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
    std::string origin;  // as ImportedNode's
};

// A row's sync columns; the pull reads them for every row at once.
struct SyncStamp {
    std::optional<std::int64_t> base_ts;
    bool dirty = false;
    bool deleted = false;
};

// What a conflict left of this device's version.
struct KeptConflict {
    std::optional<LocalNode> copy;  // the version as a node of its own, when it had anything
    std::string local_name;         // the name the node had here
};

// What became of a node whose create the server refused while its parent is gone there.
struct OrphanRescue {
    enum class Way {
        Unchanged,      // the node or its parent changed meanwhile; nothing written
        ParentRevived,  // the parent (still here) is a new node again, to be created first
        MovedToTop,     // this store has no parent to bring back: the node left it
    };
    Way way = Way::Unchanged;
    LocalNode parent;  // ParentRevived: the parent as it was, under its old id
};

// ---------------------------------------------------------------------------------------------
// Tags and statistics (types and pure rules; sources in db_tags.cpp)

// A rename or removal of a tag across the nodes.
struct RetagReport {
    std::uint64_t changed = 0;   // nodes whose tag list was rewritten
    std::uint64_t too_long = 0;  // nodes left as they were: the new list would pass 200 characters
    std::string name;            // the cleaned new name; empty for a removal
    std::string to_json_text() const;
    bool operator==(const RetagReport&) const = default;
};

struct TagCount {
    std::string tag;
    std::int64_t count = 0;
    bool operator==(const TagCount&) const = default;
};

// The overview figures; "live" is deleted = 0.
struct Stats {
    std::int64_t teams = 0;
    std::int64_t workspaces = 0;
    std::int64_t categories = 0;
    std::int64_t notes = 0;
    std::int64_t files = 0;
    std::int64_t files_bytes = 0;
    std::int64_t words = 0;
    std::int64_t tasks_open = 0;
    std::int64_t tasks_done = 0;
    std::int64_t untagged = 0;
    std::int64_t pending = 0;    // nodes with changes not yet on the server
    std::vector<TagCount> tags;  // the twelve most used tags of live notes
    std::string to_json_text() const;
    bool operator==(const Stats&) const = default;
};

// A tag name as the user typed it, normalised: no commas, no leading "#", single blanks, at most
// 32 characters. Possibly empty.
std::string clean_tag(std::string_view text);
// The list with `old_tag` (any letter case) replaced by `new_tag`, or removed when none; none
// when the list does not hold it. Entries stay unique regardless of letter case.
std::optional<std::string> retag_string(std::string_view tags, std::string_view old_tag,
                                        const std::optional<std::string>& new_tag);

// ---------------------------------------------------------------------------------------------
// Search, backlinks and link graph (types and pure rules; sources in db_search.cpp)

// Highlighted spans in snippets and contexts run from U+0001 to U+0002; cut text shows "…".
struct SearchHit {
    std::string id;
    std::string snippet;
    double score = 0;  // weighted BM25; lower is better
    std::string to_json_text() const;
    bool operator==(const SearchHit&) const = default;
};

struct Backlink {
    std::string id;  // the referring note
    std::uint64_t count = 0;
    std::string context;  // around the first counted reference
    std::string to_json_text() const;
    bool operator==(const Backlink&) const = default;
};

// (from note id, to note id)
using Link = std::pair<std::string, std::string>;

// Every link between live notes, each pair once, in the order the notes were read. Each note id
// is held once and a link is two indices into them: at tens of thousands of notes a pair of
// strings per link costs tens of megabytes of fresh pages on every call.
class LinkGraph {
public:
    using Pair = std::pair<std::uint32_t, std::uint32_t>;  // (from, to) as indices of `id`

    LinkGraph() = default;
    // `id_starts` holds where each id begins in `id_bytes`, in order.
    LinkGraph(std::string id_bytes, std::vector<std::size_t> id_starts, std::vector<Pair> links)
        : id_bytes_(std::move(id_bytes)),
          id_starts_(std::move(id_starts)),
          links_(std::move(links)) {}

    std::size_t size() const { return links_.size(); }
    const std::vector<Pair>& links() const { return links_; }
    std::string_view id(std::uint32_t index) const;
    std::pair<std::string_view, std::string_view> link(std::size_t n) const {
        return {id(links_[n].first), id(links_[n].second)};
    }
    // The links as pairs of their own strings.
    std::vector<Link> pairs() const;

private:
    std::string id_bytes_;
    std::vector<std::size_t> id_starts_;
    std::vector<Pair> links_;
};

// The FTS5 query for a search text: every word quoted, the last one as a prefix; none when the
// text holds no letter or digit. Words hold letters and digits only, so no text of the user can
// change the query's structure.
std::optional<std::string> fts_query(std::string_view text);

std::string to_json_text(const std::vector<SearchHit>& hits);
std::string to_json_text(const std::vector<Backlink>& links);
std::string to_json_text(const std::vector<Link>& graph);
std::string to_json_text(const LinkGraph& graph);

// ---------------------------------------------------------------------------------------------
// File text index (types; sources in db_file_index.cpp)

// One live file of a kind the extractor reads, as a scan sees it.
struct IndexEntry {
    std::string id;
    std::string title;
    std::string version;  // "<updated_ts>:<size>:<extractor version>"
    bool has_blob = false;
    bool indexed = false;  // an index row holds exactly this version
    std::string status;    // "ok", "empty" or "error" when indexed; empty otherwise
    bool operator==(const IndexEntry&) const = default;
};

struct IndexState {
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t empty = 0;
    std::int64_t waiting = 0;  // not indexed and no offline copy
    // The first PDF ready for its page texts: (id, version).
    std::optional<std::pair<std::string, std::string>> pdf;
    std::string to_json_text() const;
    bool operator==(const IndexState&) const = default;
};

struct FileHit {
    std::string id;
    std::int64_t loc = 0;
    std::string kind;  // "line", "page" or "none"
    std::string snippet;
    std::string to_json_text() const;
    bool operator==(const FileHit&) const = default;
};

std::string to_json_text(const std::vector<FileHit>& hits);

// ---------------------------------------------------------------------------------------------

// The state key that names the id a replaced id now has (a local id the server replaced, or a
// node detached to be created again).
std::string alias_key(std::string_view old_id);
// The state key that names the node an import made from a backup's node: the id that node had
// in the database the backup was made from (its local id there, else its archive id).
std::string import_origin_key(std::string_view origin);
// Rewrites the references "#old" in a note's texts to the new ids, the longest old id at each
// "#" (the store is not changed); true when anything changed.
bool follow_ids(model::LocalNode& note, const model::IdMap& ids);
// The state key that marks a server file's full name as checked.
std::string name_check_key(std::string_view file_id);
// The state keys of the file storage's address: the one the user set (set_storage_base), and
// the one a sync found serving the files.
inline constexpr std::string_view kStorageBaseKey = "storage_base";
inline constexpr std::string_view kFoundStorageBaseKey = "storage_base_auto";

class Db {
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

    // -- Activity log
    Status log_remote(const LocalNode& node, bool is_new) const;
    Status log_remote_delete(const LocalNode& node) const;
    // Newest first; entries stamped at or after `since` (0 when absent).
    Result<std::vector<Activity>> activity(std::optional<std::int64_t> since,
                                           std::int64_t limit) const;
    // One tally for each span [bounds[i], bounds[i + 1]) of ascending stamps, over the whole log:
    // a library of any size is counted whole.
    Result<std::vector<ActivityTally>> activity_tallies(
        const std::vector<std::int64_t>& bounds) const;

    // -- Tree operations
    Result<LocalNode> create_node(const NewNode& fresh) const;
    // The number of ids in the deleted subtree.
    Result<std::uint64_t> delete_node(std::string_view id) const;
    Result<LocalNode> move_node(std::string_view id,
                                const std::optional<std::string>& new_parent) const;
    Result<LocalNode> set_order(std::string_view id, std::optional<std::int64_t> order) const;
    // Gives each listed node its 1-based position as order; the number of nodes written.
    Result<std::uint64_t> reorder(const std::vector<std::string>& ids) const;

    // -- Conversion and backup (sources in db_copy.cpp)
    // Replaces nodes, blobs, held, activity and sync_state with the source file's rows.
    Status import_from(const std::filesystem::path& source,
                       const std::optional<std::string>& key) const;
    // A compact copy without thumbnails and the file text index, in this database's form.
    Status copy_to(const std::filesystem::path& target) const;

    // -- Files and blobs (sources in db_files.cpp). Bytes travel as std::string.
    Result<std::optional<std::string>> get_blob(std::string_view file_id) const;
    Status put_blob(std::string_view file_id, std::string_view bytes) const;
    Status delete_blob(std::string_view file_id) const;
    // Drops the blobs of nodes that are deleted or gone.
    Status prune_blobs() const;
    // Live server files without a blob, at most `max_size` bytes, newest change first.
    Result<std::vector<LocalNode>> files_to_fetch(std::int64_t max_size,
                                                  std::int64_t max_count) const;
    // A new local file node with its blob; the returned node has its size set.
    Result<LocalNode> create_resource(const std::optional<std::string>& parent_id,
                                      std::string_view file_name, std::string_view mime,
                                      std::string_view bytes) const;
    Status import_resource(std::string_view id, const std::optional<std::string>& parent_id,
                           std::string_view file_name, std::string_view mime,
                           std::string_view bytes, std::int64_t created_ms,
                           std::int64_t updated_ms) const;
    // Many files in one commit: all of them are stored, or none.
    Status import_resources(const std::vector<ImportedFile>& files) const;
    // Takes back what a stopped import wrote, in one commit: the nodes with their bytes, holds,
    // history, previews and index rows. A node the sync has meanwhile sent up (its local id now
    // an alias) becomes a tombstone instead, so that the next sync deletes it there too.
    Status undo_import(const std::vector<std::string>& ids) const;
    // Records the full name where the row holds a cut form of it; no stamp, no activity.
    Status keep_file_name(std::string_view file_id, std::string_view full_name) const;
    // The number of files moved; a none parent is the top level.
    Result<std::uint64_t> move_files(const std::vector<std::string>& file_ids,
                                     const std::optional<std::string>& new_parent) const;
    // File id -> ids of the live notes that refer to it (each note once).
    Result<std::map<std::string, std::vector<std::string>>> file_usage() const;

    // -- Thumbnail cache (sources in db_thumbs.cpp)
    Result<std::optional<CachedThumb>> thumb_get(std::string_view file_id,
                                                 std::string_view version) const;
    // A preview larger than a quarter of the limit is silently not stored.
    Status thumb_put(std::string_view file_id, std::string_view version,
                     const CachedThumb& thumb) const;
    // (previews, total bytes) after dropping the previews of files that are no longer live.
    Result<std::pair<std::int64_t, std::int64_t>> thumb_stats() const;
    Status thumb_clear() const;
    Result<std::int64_t> thumb_limit_bytes() const;
    // Clamped to 10..5000.
    Status set_thumb_limit_mb(std::int64_t megabytes) const;

    // -- Sync bookkeeping (sources in db_sync.cpp)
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

    // -- Id replacement, conflict copies and text rewriting (sources in db_ids.cpp)
    // Moves a node to the server's id throughout the store, all or nothing; a replaced local id
    // is kept as an alias, and waits for follow_replaced_ids.
    Status replace_id(std::string_view old_id, std::string_view new_id) const;
    // A create the server answered, in one commit: replace_id, then mark_synced of the row with
    // the links that went up rewritten by `sent_with` (as they were sent); whether the row was
    // unchanged since the push.
    Result<bool> settle_create(std::string_view old_id, const model::Node& server,
                               std::int64_t pushed_ts, const model::IdMap& sent_with) const;
    // Creates about to be sent, in one commit before any of them goes out: until each is
    // settled, the next run looks for it on the server before creating it again.
    Status note_creating(const std::vector<std::string>& old_ids) const;
    // The provisional ids noted so and not yet settled or forgotten.
    Result<std::vector<std::string>> creating_ids() const;
    Status forget_creating(const std::vector<std::string>& old_ids) const;
    // Creates the server answered, all in one commit: each as settle_create, the row taking the
    // server's mark of its origin, a row deleted meanwhile as keep_created_if_gone, and each id
    // forgotten as being created. A row unchanged since its push takes the texts as sent; one
    // changed since has its links rewritten by `followed` and goes up again. Whether each row was
    // unchanged, in order.
    Result<std::vector<bool>> settle_creates(const std::vector<AnsweredCreate>& answered,
                                             const model::IdMap& followed) const;
    // The replaced local ids whose references in texts and boards wait to be rewritten.
    Result<model::IdMap> ids_to_follow() const;
    // Rewrites, for every waiting id, the references "#old" in live notes and the entries of
    // kanban boards keyed by it, in one pass over the notes that hold a local id; then the ids
    // stop waiting. The number of notes rewritten.
    Result<std::uint64_t> follow_replaced_ids() const;
    // Moves the board entries keyed by `old_id` (cards, members) to `new_id`; the boards changed.
    Result<std::uint64_t> remap_kanban(std::string_view old_id, std::string_view new_id) const;
    // Replaces every occurrence in the texts of live notes; the number of notes rewritten.
    Result<std::uint64_t> rewrite_text(std::string_view find, std::string_view replacement) const;
    Result<LocalNode> make_conflict_copy(const LocalNode& local) const;
    // Gives the node a new local id so that the next sync creates it again (detach_row); the new
    // id. The old one stays an alias of it.
    Result<std::string> detach_as_new(std::string_view id) const;
    Result<LocalNode> update_logged(std::string_view id,
                                    const std::function<void(LocalNode&)>& change,
                                    std::optional<std::string_view> activity_kind) const;
    Status rewrite_note(std::string_view id, const std::optional<std::string>& content,
                        const std::optional<std::string>& content_compiled) const;

    // -- Storage address and repairs (sources in db_repair.cpp)
    // The user's address, else the one found earlier, else one inferred now from the notes.
    Result<std::optional<std::string>> storage_base() const;
    // None or blank clears both addresses; the address now in force.
    Result<std::optional<std::string>> set_storage_base(
        const std::optional<std::string>& address) const;
    Result<std::optional<std::string>> web_base() const;
    Result<std::optional<std::string>> set_web_base(
        const std::optional<std::string>& address) const;
    // The newest owned server files, to try candidate storage addresses with.
    Result<std::vector<model::Node>> files_for_probe(std::uint64_t count) const;
    // Placeholders of uploaded files become public addresses; the number of notes rewritten.
    Result<std::uint64_t> fix_stale_placeholders(std::string_view storage_base) const;
    // Server files whose 44 to 50 byte name may have been cut and is not yet checked.
    Result<std::vector<std::string>> files_with_cut_names(std::int64_t limit) const;

    // -- Sync engine's combined writes (sources in db_sync_apply.cpp). Each reads the row again
    //    and writes under one hold of the lock, so a change the user saved while a request was
    //    under way is decided on as it is now.
    // Both sides changed: the server's version takes the node, and the row's current local
    // version becomes a conflict copy when it holds something of its own: a note's text or
    // other data, a file's bytes moved elsewhere. A folder, a file or a note whose only
    // difference is in its own fields (name, colour, order) gets none; the name it had here is
    // told instead. None, and nothing written, when the node is gone or deleted meanwhile.
    Result<std::optional<KeptConflict>> keep_conflict(std::string_view id,
                                                      const model::Node& server) const;
    // After a create whose node the user deleted meanwhile: the server's node becomes a tombstone,
    // so that it is deleted there too. Whether the row was missing.
    Result<bool> keep_created_if_gone(const model::Node& server) const;
    // The pull's writes in one transaction: each server version is stored unless its row has
    // unsent local changes, logged as a remote change, and a changed file loses its offline copy.
    // One answer per take, in order.
    Result<std::vector<RemoteTaken>> take_remote(const std::vector<RemoteTake>& takes) const;
    // The server's answer to an upload: stored whole when the row is as it was sent (true);
    // otherwise the user's change stays, dirty, on the server's id, stamp, owner and stored name.
    Result<bool> settle_upload(const model::Node& server, std::int64_t pushed_ts) const;
    // A create refused because the node's parent is gone from the server (deleted there with
    // what was below it). A parent this store still has becomes a new node again, its children
    // following it, so the node goes up in it; otherwise the node moves to the top level.
    Result<OrphanRescue> rescue_orphan(std::string_view id, std::string_view gone_parent) const;
    // The server's copy of a note is one of this device's pushes that landed after a newer one:
    // the row keeps its own text and goes up again over the server's stamp. False, and nothing
    // written, when the row is gone, deleted or holds that very text.
    Result<bool> keep_over_late_push(const model::Node& server) const;
    // The server's version of a note was written without sight of the synced version the row
    // holds (a write checked against an older one that landed late): the row's text becomes a
    // conflict copy (returned) and the server's version takes the node. None, and nothing
    // written, when the server's version was made from the row's, or the row has local changes.
    Result<std::optional<LocalNode>> keep_passed_over(const model::Node& server) const;
    // Another user's node with changes of this user's that cannot go to the server: a note's
    // text goes to a new note at the top level, the user's own, named with `mark` (returned);
    // the node takes the server's version, or leaves the store when there is none (the server no
    // longer shows it). None for a node without text, or when the row is gone meanwhile.
    Result<std::optional<LocalNode>> keep_as_own_note(std::string_view id,
                                                      const std::optional<model::Node>& server,
                                                      std::string_view mark) const;
    // Every row's sync columns by id, in one read: what the pull may pass over without a row
    // read per node (it decides again under the lock before it writes).
    Result<std::unordered_map<std::string, SyncStamp>> sync_stamps() const;
    // Nodes the server no longer lists, in one transaction: each row is removed and logged as a
    // remote deletion only when it is still synced, clean and live; the ids removed.
    Result<std::vector<std::string>> drop_unlisted(const std::vector<std::string>& ids) const;

    // -- Tags and statistics (sources in db_tags.cpp)
    // Renames `old_tag` (any letter case) to the cleaned `new_tag`, or removes it when none, in
    // every live node but files; one node at a time, each read again under the lock.
    Result<RetagReport> retag(std::string_view old_tag,
                              const std::optional<std::string>& new_tag) const;
    Result<Stats> stats() const;

    // -- Search, backlinks and link graph (sources in db_search.cpp)
    // The best-ranked live nodes of any role, best first.
    Result<std::vector<SearchHit>> search(std::string_view text, std::uint64_t limit) const;
    // Live notes that refer to the node with "#<id>", most recently changed first.
    Result<std::vector<Backlink>> backlinks(std::string_view id) const;
    // Every link between live notes, each pair once.
    Result<LinkGraph> link_graph() const;

    // -- File text index (sources in db_file_index.cpp)
    static std::string index_version(const LocalNode& file);
    // Also drops the index rows of files that are gone: not free of writes.
    Result<std::vector<IndexEntry>> index_scan() const;
    Result<IndexState> index_state() const;
    // Extracts and stores up to `count` ready files that are not PDFs, outside the lock.
    Result<IndexState> index_step(std::uint64_t count) const;
    // The page texts of a PDF the front end read (none: it could not); ignored when the file is
    // gone or changed since `version`.
    Status index_put(std::string_view id, std::string_view version,
                     const std::optional<std::vector<std::string>>& pages) const;
    // None is stored as "error", a result without chunks as "empty".
    Status index_store(std::string_view id, std::string_view version,
                       const std::optional<extract::Extracted>& text) const;
    Status index_reset() const;
    // One hit per file, its best chunk.
    Result<std::vector<FileHit>> search_files(std::string_view text, std::uint64_t limit) const;

    struct Shared;

private:
    // The store's sources reach the connection through it (core/src/db_internal.hpp).
    friend struct DbAccess;
    explicit Db(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmar_core::db
