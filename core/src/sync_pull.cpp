// Deletions made here, the server's own and shared nodes taken in, and nodes the server no longer
// lists removed — the last only when the server's view is known to be complete.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "note_lineage.hpp"
#include "sync_internal.hpp"
#include "sync_unanswered.hpp"
#include "velmar_core/db.hpp"

namespace velmar_core::sync {

using model::LocalNode;
using model::Node;

namespace {

constexpr const char* kEmptyServerWarning =
    "server returned no nodes; skipped remote-deletion check as a safety measure";

// Own nodes win over shared ones with the same id; within one list the later entry wins.
using ServerView = std::unordered_map<std::string, api::ListedRow>;

ServerView server_view(std::vector<api::ListedRow> shared, std::vector<api::ListedRow> own) {
    ServerView view;
    view.reserve(shared.size() + own.size());
    for (auto& row : shared) view.insert_or_assign(row.id, std::move(row));
    for (auto& row : own) view.insert_or_assign(row.id, std::move(row));
    return view;
}

constexpr std::size_t kBatch = 200;

// What one batch of writes did, told to the report by the run's thread.
struct BatchDone {
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::vector<std::string> errors;
};

BatchDone write_batch(const db::Db& db, const std::vector<db::RemoteTake>& takes) {
    BatchDone done;
    auto count = [&](db::RemoteTaken answer) {
        if (answer == db::RemoteTaken::New) ++done.added;
        if (answer == db::RemoteTaken::Updated) ++done.updated;
    };
    auto answers = db.take_remote(takes);
    if (answers.ok()) {
        for (auto answer : *answers) count(answer);
        return done;
    }
    // Tell the failing node apart: each again on its own.
    for (const auto& take : takes) {
        auto single = db.take_remote({take});
        if (single.ok())
            count(single->front());
        else
            done.errors.push_back(node_line("pull", take.node.name, single.error().to_string()));
    }
    return done;
}

// Collects the server versions to store and writes them a batch at a time; each is decided on
// under the store's lock as it is written, so a row edited meanwhile is left as it is. A batch
// is written on a second thread while the next notes are fetched; at most one is in flight, and
// only the run's thread touches the report.
class PullWriter {
public:
    PullWriter(const db::Db& db, SyncReport& report) : db_(db), report_(report) {}
    ~PullWriter() { settle(); }
    PullWriter(const PullWriter&) = delete;
    PullWriter& operator=(const PullWriter&) = delete;

    void add(Node node, bool whole) {
        takes_.push_back(db::RemoteTake{std::move(node), whole});
        if (takes_.size() < kBatch) return;
        settle();
        auto batch = std::make_shared<const std::vector<db::RemoteTake>>(std::move(takes_));
        takes_.clear();
        try {
            in_flight_ =
                std::async(std::launch::async, [this, batch] { return write_batch(db_, *batch); });
        } catch (const std::system_error&) {
            tell(write_batch(db_, *batch));  // no thread to be had: written here instead
        }
    }

    // Everything added is written and counted.
    void flush() {
        settle();
        if (!takes_.empty()) tell(write_batch(db_, takes_));
        takes_.clear();
    }

    void count(db::RemoteTaken answer) {
        if (answer == db::RemoteTaken::New) ++report_.pulled_new;
        if (answer == db::RemoteTaken::Updated) ++report_.pulled_updated;
    }

private:
    void settle() {
        if (in_flight_.valid()) tell(in_flight_.get());
    }
    void tell(BatchDone done) {
        report_.pulled_new += done.added;
        report_.pulled_updated += done.updated;
        for (auto& line : done.errors) report_.errors.push_back(std::move(line));
    }

    const db::Db& db_;
    SyncReport& report_;
    std::vector<db::RemoteTake> takes_;
    std::future<BatchDone> in_flight_;
};

using Fetched = Result<std::optional<Node>>;

// Reads the notes a pull takes whole on a few connections at once, at most a window ahead of
// the run's thread, which takes the answers in list order: every decision stays on that thread
// and in that order, only the waits on the server overlap. The answers wait in a ring of the
// window's size, so a pull of many notes holds no slot per note.
class NoteFetcher {
public:
    static constexpr std::size_t kConnections = 4;
    static constexpr std::size_t kAhead = 64;

    NoteFetcher(const api::ApiClient& api, std::vector<std::string> ids)
        : api_(api), ids_(std::move(ids)), answers_(std::min(kAhead, ids_.size())) {
        std::size_t wanted = std::min(kConnections, ids_.size());
        try {
            while (workers_.size() < wanted) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones started do the work, or take() alone.
        }
    }
    ~NoteFetcher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (auto& worker : workers_) worker.join();
    }
    NoteFetcher(const NoteFetcher&) = delete;
    NoteFetcher& operator=(const NoteFetcher&) = delete;

    // The answer for ids[at]; `at` counts up from 0 by one.
    Fetched take(std::size_t at) {
        std::unique_lock lock(mutex_);
        taken_ = at;
        if (at >= handed_out_ && (workers_.empty() || given_up_)) {
            lock.unlock();
            return api_.get_node(ids_[at]);
        }
        std::optional<Fetched>& slot = answers_[at % kAhead];
        ready_.wait(lock, [&] { return slot.has_value(); });
        Fetched answer = std::move(*slot);
        slot.reset();
        taken_ = at + 1;
        lock.unlock();
        room_.notify_one();  // one slot opened: one fetcher goes on
        return answer;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            room_.wait(lock, [&] {
                return stopping_ || given_up_ || handed_out_ >= ids_.size() ||
                       handed_out_ < taken_ + kAhead;
            });
            if (stopping_ || given_up_ || handed_out_ >= ids_.size()) return;
            std::size_t at = handed_out_++;
            lock.unlock();
            Fetched answer = api_.get_node(ids_[at]);
            lock.lock();
            // A failure that ends the run ends it at that note: no request is started after it.
            if (!answer.ok() && ends_run(answer.error())) given_up_ = true;
            // Free: every id a window or more below `at` was taken before it was handed out.
            answers_[at % kAhead] = std::move(answer);
            ready_.notify_one();  // only the run's thread waits for answers
        }
    }

    const api::ApiClient& api_;
    const std::vector<std::string> ids_;
    std::vector<std::optional<Fetched>> answers_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_;  // an answer came
    std::condition_variable room_;   // the window moved, or the fetch ends
    std::size_t handed_out_ = 0;     // ids below it are fetched or being fetched
    std::size_t taken_ = 0;          // the run's thread is at this id
    bool given_up_ = false;
    bool stopping_ = false;
};

// Takes one server node in: a note is read again whole (`full`, fetched for it), other roles
// are stored as listed.
Status take_in(const db::Db& db, SyncReport& report, PullWriter& writer, const Node& listed,
               bool is_new, Fetched full) {
    if (!full.ok()) return end_run_or_report(report, "pull", listed.name, std::move(full).error());
    if (*full) {
        bool late = false;
        if (!is_new) {
            VTRY_ASSIGN(late, take_landed_push(db, **full));
        }
        if (late) {
            // An older push of this device that the server applied after a newer one: taken as
            // an update it would replace the newer text on this device and on the server.
            VTRY_ASSIGN(bool kept, db.keep_over_late_push(**full));
            if (kept) {
                report.warnings.push_back("\"" + listed.name +
                                          "\": an older version sent from this device reached "
                                          "the server late; the newer one is kept and sent again");
                return {};
            }
        }
        if (!is_new) {
            VTRY_ASSIGN(auto copy, db.keep_passed_over(**full));
            if (copy) {
                report.conflicts.push_back(
                    Conflict{ConflictKind::BothModified, listed.id, listed.name, copy->node.id});
                report.warnings.push_back(
                    "\"" + listed.name +
                    "\": the server's version was written over this device's without regard to "
                    "it; this device's text is kept in a conflict copy");
                writer.count(db::RemoteTaken::Updated);
                return {};
            }
        }
        writer.add(std::move(**full), true);
        return {};
    }
    // Gone since the list: nothing to store, but the change is still told.
    VTRY(db.log_remote(LocalNode{listed, std::nullopt}, is_new));
    writer.count(is_new ? db::RemoteTaken::New : db::RemoteTaken::Updated);
    return {};
}

// The synced, clean rows the server no longer lists go, a batch per transaction; each is checked
// again under the lock, so a node edited since the pull looked stays.
Status remove_unlisted(const db::Db& db, SyncReport& report, const ServerView& view,
                       const std::unordered_map<std::string, db::SyncStamp>& stamps,
                       bool shared_listed) {
    if (!shared_listed) return {};
    if (view.empty()) {
        bool any_synced = std::any_of(stamps.begin(), stamps.end(), [](const auto& entry) {
            return entry.second.base_ts && !entry.second.deleted;
        });
        if (any_synced) report.warnings.emplace_back(kEmptyServerWarning);
        return {};
    }
    std::vector<std::string> unlisted;
    for (const auto& [id, stamp] : stamps)
        if (stamp.base_ts && !stamp.deleted && !stamp.dirty && !view.contains(id))
            unlisted.push_back(id);
    for (std::size_t at = 0; at < unlisted.size(); at += kBatch) {
        std::vector<std::string> batch(unlisted.begin() + at,
                                       unlisted.begin() + std::min(unlisted.size(), at + kBatch));
        VTRY_ASSIGN(auto removed, db.drop_unlisted(batch));
        report.pulled_deleted += removed.size();
    }
    return {};
}

// Which server nodes still sit below a node, as the user's own list tells it.
class ServerChildren {
public:
    explicit ServerChildren(const std::vector<Node>& listed) {
        for (const auto& node : listed)
            if (node.parent_id) by_parent_[*node.parent_id].insert(node.id);
        for (const auto& node : listed)
            if (node.parent_id) parent_of_[node.id] = *node.parent_id;
    }
    bool has_children(const std::string& id) const {
        auto it = by_parent_.find(id);
        return it != by_parent_.end() && !it->second.empty();
    }
    // The node is gone from the server (and with it, everything below it).
    void forget(const std::string& id) {
        auto parent = parent_of_.find(id);
        if (parent != parent_of_.end()) by_parent_[parent->second].erase(id);
        by_parent_.erase(id);
    }

private:
    std::unordered_map<std::string, std::set<std::string>> by_parent_;
    std::unordered_map<std::string, std::string> parent_of_;
};

// Tombstones below others first, so a parent is decided on after its children.
std::vector<LocalNode> children_first(std::vector<LocalNode> tombstones) {
    std::unordered_map<std::string, const LocalNode*> by_id;
    for (const auto& t : tombstones) by_id[t.node.id] = &t;
    auto depth = [&](const LocalNode& t) {
        std::size_t d = 0;
        const LocalNode* at = &t;
        while (at->node.parent_id && d < by_id.size()) {
            auto up = by_id.find(*at->node.parent_id);
            if (up == by_id.end()) break;
            at = up->second;
            ++d;
        }
        return d;
    };
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (depth, index)
    for (std::size_t i = 0; i < tombstones.size(); ++i) order.emplace_back(depth(tombstones[i]), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<LocalNode> sorted;
    sorted.reserve(tombstones.size());
    for (const auto& [d, i] : order) sorted.push_back(std::move(tombstones[i]));
    return sorted;
}

// A node this device created whose answer never came (cut, lost, or the run ended before its
// commit) is listed with a row's provisional id here as its origin: it is that row, settled as
// its create and never taken in as a new node beside it. The row stays dirty and goes up as an
// edit, since what reached the server may be older than the row. Another node with the same
// origin is the same create landed a second time (a copy sent again after a time-out that then
// reached the server late): it is deleted there instead of doubling the note.
Status settle_own_creates(const db::Db& db, const api::ApiClient& api, RunState& run,
                          ServerView& view,
                          const std::unordered_map<std::string, db::SyncStamp>& stamps) {
    std::vector<Node> made_here;
    for (const auto& [id, row] : view) {
        if (!row.node || stamps.contains(id)) continue;
        if (model::is_local_id(lineage::origin_of(*row.node))) made_here.push_back(*row.node);
    }
    if (made_here.empty()) return {};
    std::unordered_map<std::string, Node> oldest = created_from(made_here);
    std::vector<db::AnsweredCreate> found;
    for (Node& node : made_here) {
        const std::string origin = lineage::origin_of(node);
        if (oldest.at(origin).id == node.id && stamps.contains(origin)) {
            found.push_back({origin, node, std::numeric_limits<std::int64_t>::min(), std::nullopt,
                             std::nullopt});
            view.at(node.id).node.reset();
            continue;
        }
        // Neither the row nor the alias of a create settled here: another device's origin.
        VTRY_ASSIGN(std::optional<std::string> settled, db.get_state(db::alias_key(origin)));
        if (!stamps.contains(origin) && !settled) continue;
        view.at(node.id).node.reset();
        auto deleted = api.delete_node(node.id);
        if (!deleted.ok())
            VTRY(end_run_or_report(run.report, "delete", node.name, std::move(deleted).error()));
    }
    if (found.empty()) return {};
    VTRY(db.settle_creates(found, run.followed));
    for (const auto& create : found)
        run.report.replaced.emplace_back(create.old_id, create.server.id);
    VTRY(db.follow_replaced_ids());
    return {};
}

}  // namespace

Status push_deletes(const db::Db& db, const api::ApiClient& api, RunState& run,
                    const std::string& user_id) {
    SyncReport& report = run.report;
    VTRY_ASSIGN(auto tombstones, db.pending_deletes());
    if (tombstones.empty()) return {};
    // The server deletes a node with everything below it. A node someone added or changed there
    // below a deleted folder would go with it unseen, so the deletion of a node that still has
    // children on the server is dropped and the node comes back.
    VTRY_ASSIGN(const std::string own_path, api::user_nodes_path(user_id));
    VTRY_ASSIGN(auto listed, api.list_nodes(own_path, list_answer_cap(db)));
    ServerChildren children(listed);

    for (const auto& tomb : children_first(std::move(tombstones))) {
        const Node& node = tomb.node;
        auto remote = api.get_node(node.id);
        if (!remote.ok()) {
            VTRY(end_run_or_report(report, "check", node.name, std::move(remote).error()));
            continue;
        }
        if (!*remote) {
            VTRY(db.hard_delete(node.id));
            children.forget(node.id);
            continue;
        }
        const Node& server = **remote;
        bool same_version = tomb.base_ts && server.updated_timestamp == *tomb.base_ts;
        if (same_version && !children.has_children(node.id)) {
            auto deleted = api.delete_node(node.id);
            if (!deleted.ok()) {
                VTRY(end_run_or_report(report, "delete", node.name, std::move(deleted).error()));
                continue;
            }
            VTRY(db.hard_delete(node.id));
            children.forget(node.id);
            ++report.pushed_deleted;
            continue;
        }
        VTRY(db.store_remote(server, true));
        report.conflicts.push_back(
            Conflict{ConflictKind::EditedRemotelyAfterDelete, node.id, node.name, std::nullopt});
    }
    return {};
}

std::uint64_t list_answer_cap(const db::Db& db) {
    constexpr std::uint64_t kRoom = std::uint64_t{256} << 20;
    constexpr std::uint64_t kTimesHeld = 4;
    std::uint64_t held = 0;
    const std::filesystem::path file = db.file_path();
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file.native() + suffix, ec);
        if (!ec) held += size;
    }
    return std::min(api::kMaxAnswerBytes, kRoom + kTimesHeld * held);
}

Status pull(const db::Db& db, const api::ApiClient& api, RunState& run,
            const std::string& user_id) {
    SyncReport& report = run.report;
    // One read of every row's stamps instead of a row read per node; only the rows whose stamps
    // differ are read whole from the lists. What is taken in is decided on again under the lock
    // as it is written.
    VTRY_ASSIGN(auto stamps, db.sync_stamps());
    auto wanted = [&stamps](std::string_view id, std::int64_t updated) {
        auto local = stamps.find(std::string(id));
        if (local == stamps.end()) return true;
        const db::SyncStamp& stamp = local->second;
        return !stamp.dirty && !stamp.deleted && stamp.base_ts != updated;
    };
    const std::uint64_t cap = list_answer_cap(db);
    VTRY_ASSIGN(const std::string own_path, api::user_nodes_path(user_id));
    VTRY_ASSIGN(const std::string shared_path, api::shared_nodes_path(user_id));
    VTRY_ASSIGN(auto own, api.list_node_rows(own_path, wanted, cap));
    std::vector<api::ListedRow> shared;
    auto shared_list = api.list_shared_rows(shared_path, wanted, cap);
    if (shared_list.ok()) {
        // A level changed on the server changes the row as the page shows it.
        VTRY_ASSIGN(const std::size_t relevelled, store_levels(db, shared_list->levels));
        report.pulled_updated += relevelled;
        shared = std::move(shared_list->rows);
    } else {
        if (ends_run(shared_list.error())) return std::move(shared_list).error();
        report.warnings.push_back("shared nodes unavailable: " + shared_list.error().to_string());
        run.shared_listed = false;
    }
    auto view = server_view(std::move(shared), std::move(own));
    VTRY(settle_own_creates(db, api, run, view, stamps));

    auto is_note = [](const api::ListedRow& row) {
        return row.node && row.node->role == model::role::document;
    };
    std::vector<std::string> notes;
    for (const auto& [id, row] : view)
        if (is_note(row)) notes.push_back(id);

    PullWriter writer(db, report);
    {
        NoteFetcher fetcher(api, std::move(notes));
        std::size_t next_note = 0;
        for (const auto& [id, row] : view) {
            if (!row.node) continue;  // in step, or changed here
            if (!is_note(row)) {
                writer.add(*row.node, false);
                continue;
            }
            Status taken = take_in(db, report, writer, *row.node, !stamps.contains(id),
                                   fetcher.take(next_note++));
            if (!taken.ok()) {
                writer.flush();  // what was fetched stays fetched
                return taken;
            }
        }
    }
    writer.flush();
    return remove_unlisted(db, report, view, stamps, run.shared_listed);
}

}  // namespace velmar_core::sync
