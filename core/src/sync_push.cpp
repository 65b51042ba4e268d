// Pushing what was made on this device: new nodes and files (creates) and edits of nodes the
// server knows (updates), with the two kinds of conflict an edit can meet.

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "note_lineage.hpp"
#include "sync_internal.hpp"
#include "sync_unanswered.hpp"
#include "velmar_core/api.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::sync {

using model::LocalNode;
using model::Node;

namespace {

// The name the file had on this device: its full name when the row keeps one.
std::string upload_name(const Node& file) {
    if (file.content && !file.content->empty()) return *file.content;
    return file.name;
}

std::string given_type(const Node& file) {
    if (file.metadata && file.metadata->is_object()) {
        auto it = file.metadata->find("filetype");
        if (it != file.metadata->end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

std::string type_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return text::ascii_lower(std::string_view(name).substr(dot + 1));
}

// The remembered type first, then the computed one, then the fallbacks, without repeats.
Result<std::vector<std::string>> upload_candidates(const db::Db& db, const std::string& name,
                                                   const std::string& computed,
                                                   const std::string& extension) {
    std::vector<std::string> candidates;
    auto add = [&](std::string type) {
        for (const auto& have : candidates)
            if (have == type) return;
        candidates.push_back(std::move(type));
    };
    if (!extension.empty()) {
        VTRY_ASSIGN(auto remembered, db.get_state(mime_key(extension)));
        if (remembered) add(*remembered);
    }
    add(computed);
    for (auto fallback : resource::mime_fallbacks(name)) add(std::string(fallback));
    return candidates;
}

// Sends the file with each candidate type until the server takes one.
Result<Node> upload_with_fallbacks(const db::Db& db, const api::ApiClient& api,
                                   const LocalNode& file, std::string_view bytes) {
    const Node& node = file.node;
    std::string name = upload_name(node);
    std::string computed = resource::effective_mime(name, given_type(node));
    std::string extension = type_extension(name);
    VTRY_ASSIGN(auto candidates, upload_candidates(db, name, computed, extension));

    std::optional<error::Error> last_refusal;
    for (const auto& type : candidates) {
        auto uploaded = api.upload_resource(node.parent_id, name, type, bytes);
        if (uploaded.ok()) {
            if (!extension.empty() && type != computed)
                VTRY(db.set_state(mime_key(extension), type));
            return std::move(uploaded).value();
        }
        if (!resource::is_type_refusal(uploaded.error().to_string()))
            return std::move(uploaded).error();
        last_refusal = std::move(uploaded).error();
    }
    return std::move(*last_refusal);
}

// "#old" as a reference of its own: an id that merely begins with the old one is another node.
bool relink_text(std::optional<std::string>& text, const std::string& old_ref,
                 const std::string& new_ref) {
    if (!text) return false;
    bool changed = false;
    for (std::size_t at = text->find(old_ref); at != std::string::npos;
         at = text->find(old_ref, at)) {
        std::size_t end = at + old_ref.size();
        if (end < text->size() && (*text)[end] >= '0' && (*text)[end] <= '9') {
            at = end;
            continue;
        }
        text->replace(at, old_ref.size(), new_ref);
        at += new_ref.size();
        changed = true;
    }
    return changed;
}

// A node that goes up again under a new id takes its links and board cards along; the create
// that follows moves them on to the server's id.
Status follow_detached(const db::Db& db, const std::string& old_id, const std::string& new_id) {
    const std::string old_ref = "#" + old_id, new_ref = "#" + new_id;
    VTRY_ASSIGN(auto linking, db.backlinks(old_id));
    for (const auto& link : linking) {
        auto relinked = db.update_logged(
            link.id,
            [&](LocalNode& note) {
                relink_text(note.node.content, old_ref, new_ref);
                relink_text(note.node.content_compiled, old_ref, new_ref);
            },
            std::nullopt);
        // Deleted since the look-up: nothing of it to rewrite.
        if (!relinked.ok() && relinked.error().kind() != error::Kind::NotFound)
            return std::move(relinked).error();
    }
    VTRY(db.remap_kanban(old_id, new_id));
    return {};
}

// A node detached to go up again takes its links and cards along, and the page learns its new id.
Status follow_detached_in_run(const db::Db& db, RunState& run, const std::string& old_id,
                              const std::string& new_id) {
    VTRY(follow_detached(db, old_id, new_id));
    note_replaced(run, old_id, new_id);
    run.relinked = true;
    return {};
}

enum class Outcome { Created, Waiting, Skipped, Rehomed };

// Another user's node, reached through their sharing: never the user's own to create again.
bool owned_by_another(const Node& node, const std::string& user_id) {
    return !node.user_id.empty() && node.user_id != user_id;
}

// A refused create whose parent someone deleted on the server (and with it everything below):
// the parent comes back as a new node, or the node moves to the top when this store no longer
// has the parent, so the user's work goes up in the next pass instead of failing every run.
Result<bool> rescue_from_gone_parent(const db::Db& db, const api::ApiClient& api, RunState& run,
                                     const Node& node) {
    SyncReport& report = run.report;
    if (!node.parent_id) return false;
    auto parent = api.get_node(*node.parent_id);
    if (!parent.ok()) {
        if (ends_run(parent.error())) return std::move(parent).error();
        return false;
    }
    if (*parent) return false;  // the refusal was about something else
    // A folder of another user's that this user no longer reaches is theirs to bring back, not
    // this user's: the node moves to the user's own top level.
    VTRY_ASSIGN(auto local_parent, db.get(*node.parent_id));
    if (local_parent && owned_by_another(local_parent->node, run.user_id)) {
        auto moved = db.move_node(node.id, std::nullopt);
        if (!moved.ok() && moved.error().kind() != error::Kind::NotFound)
            return std::move(moved).error();
        report.conflicts.push_back(Conflict{ConflictKind::AccessLost, local_parent->node.id,
                                            local_parent->node.name, node.id});
        return true;
    }
    VTRY_ASSIGN(db::OrphanRescue rescue, db.rescue_orphan(node.id, *node.parent_id));
    if (rescue.way == db::OrphanRescue::Way::ParentRevived) {
        VTRY_ASSIGN(auto moved, db.get(node.id));
        if (moved && moved->node.parent_id)
            VTRY(follow_detached_in_run(db, run, rescue.parent.node.id, *moved->node.parent_id));
        report.conflicts.push_back(Conflict{ConflictKind::DeletedRemotely, rescue.parent.node.id,
                                            rescue.parent.node.name, std::nullopt});
    }
    // Unchanged: the row moved or went meanwhile (a sibling's rescue took it along); the next
    // pass reads it as it is now.
    return true;
}

// A create or upload the server refused: the node's line, unless its parent's absence was the
// cause and the node can go up another way.
Result<Outcome> refused(const db::Db& db, const api::ApiClient& api, RunState& run,
                        const Node& node, std::string_view word, error::Error error) {
    if (ends_run(error)) return error;
    VTRY_ASSIGN(bool rescued, rescue_from_gone_parent(db, api, run, node));
    if (rescued) return Outcome::Rehomed;
    VTRY(end_run_or_report(run.report, word, node.name, std::move(error)));
    run.failed_creates.insert(node.id);
    return Outcome::Skipped;
}

// Whether the server's copy is what this device would send: the fields the push carries, without
// the ones the server gives.
bool same_pushed_fields(const Node& local, const Node& server) {
    // The lineage tells versions apart, not what the user wrote.
    auto without_lineage = [](Node node) {
        lineage::drop(node);
        lineage::drop_origin(node);
        if (node.metadata && node.metadata->is_object() && node.metadata->empty())
            node.metadata.reset();
        return node;
    };
    auto local_body = api::wire_body(without_lineage(local), false);
    auto server_body = api::wire_body(without_lineage(server), false);
    if (!local_body.ok() || !server_body.ok()) return false;
    for (const char* key : {"id", "user_id", "created_timestamp", "updated_timestamp"}) {
        local_body->erase(key);
        server_body->erase(key);
    }
    return *local_body == *server_body;
}

// Creates go up a batch at a time: the batch's ids are noted as being created in one commit
// before the first of them is sent, and the answers are settled in one commit after the last.
// A run that dies in between leaves the ids noted, and the next one finds what the server made
// by the mark of origin each create carries, instead of creating it twice.
constexpr std::size_t kCreatesPerCommit = 64;

class CreateBatch {
public:
    CreateBatch(const db::Db& db, RunState& run) : db_(db), run_(run) {}

    // Notes the ids of up to a batch of the creates ahead that can carry a mark, unless `first`
    // is noted already; what is answered before is settled first.
    Status note_from(const std::vector<LocalNode>& pending, std::size_t first) {
        if (noted_.contains(pending[first].node.id)) return {};
        VTRY(settle());
        std::vector<std::string> ids;
        for (std::size_t at = first; at < pending.size() && ids.size() < kCreatesPerCommit; ++at)
            if (markable(pending[at])) ids.push_back(pending[at].node.id);
        VTRY(db_.note_creating(ids));
        noted_.insert(ids.begin(), ids.end());
        return {};
    }
    bool noted(const std::string& id) const { return noted_.contains(id); }
    void sent(const std::string& id) { sent_.insert(id); }
    Status answered(db::AnsweredCreate create) {
        answered_.push_back(std::move(create));
        return answered_.size() >= kCreatesPerCommit ? settle() : Status{};
    }

    // Every answer settled; noted ids never sent are forgotten (one sent without an answer stays
    // noted: the server may have made it).
    Status settle() {
        std::vector<std::string> unsent;
        for (const auto& id : noted_)
            if (!sent_.contains(id)) unsent.push_back(id);
        VTRY(db_.forget_creating(unsent));
        VTRY(db_.settle_creates(answered_, run_.followed));
        answered_.clear();
        noted_.clear();
        sent_.clear();
        return {};
    }

    // A node the step creates with a node request now: not a file, not failed before, its parent
    // on the server, and metadata that can take the mark.
    bool markable(const LocalNode& local) const {
        const Node& node = local.node;
        if (node.role == model::role::resource || run_.failed_creates.contains(node.id) ||
            parent_unresolved(node))
            return false;
        return !node.metadata || node.metadata->is_object() || node.metadata->is_null();
    }

private:
    const db::Db& db_;
    RunState& run_;
    std::set<std::string> noted_;
    std::set<std::string> sent_;
    std::vector<db::AnsweredCreate> answered_;
};

Result<Outcome> create_one(const db::Db& db, const api::ApiClient& api, RunState& run,
                           const LocalNode& pending, CreateBatch& batch) {
    if (pending.node.role == model::role::resource) {
        VTRY(batch.settle());
        auto uploaded = upload_file(db, api, pending);
        if (uploaded.ok() && !*uploaded) run.files_uploaded = true;
        if (uploaded.ok()) return *uploaded ? Outcome::Waiting : Outcome::Created;
        return refused(db, api, run, pending.node, "upload", std::move(uploaded).error());
    }

    // Links to nodes created before in this run go up with their server ids, so that they cost
    // no update afterwards; the row takes the same rewrite with the answer.
    LocalNode local = pending;
    db::follow_ids(local, run.followed);
    const Node& node = local.node;
    Node fresh = node;
    lineage::drop(fresh);
    const bool marked = batch.noted(node.id) && lineage::mark_origin(fresh, node.id);
    if (marked) batch.sent(node.id);
    auto created = api.create_node(fresh);
    if (!created.ok()) {
        // A gateway's 5xx may come after the server behind it made the node.
        const bool may_exist =
            may_have_landed(created.error()) ||
            (created.error().kind() == error::Kind::Server && created.error().status() >= 500);
        if (!may_exist && !created.error().is_network()) VTRY(db.forget_creating({node.id}));
        VTRY(batch.settle());
        if (!may_exist || created.error().is_network())
            return refused(db, api, run, node, "create", std::move(created).error());
        // The answer was cut or failed: the server may hold the node. It stays noted, is not sent
        // again in this run, and the pull or the next run finds it by its mark.
        run.failed_creates.insert(node.id);
        run.report.errors.push_back(node_line("create", node.name, created.error().to_string()));
        return Outcome::Skipped;
    }
    const Node& server = *created;
    run.followed.emplace(node.id, server.id);
    note_replaced(run, node.id, server.id);
    VTRY(batch.answered(
        {node.id, server, node.updated_timestamp, node.content, node.content_compiled}));
    // Without a mark nothing would find it again: settled at once.
    if (!marked) VTRY(batch.settle());
    return Outcome::Created;
}

}  // namespace

std::unordered_map<std::string, Node> created_from(std::vector<Node> listed) {
    std::unordered_map<std::string, Node> by_origin;
    for (auto& node : listed) {
        std::string origin = lineage::origin_of(node);
        if (origin.empty()) continue;
        // The oldest wins: a later one would be a copy made from it elsewhere.
        auto [at, added] = by_origin.try_emplace(origin, node);
        const Node& held = at->second;
        if (!added && (node.created_timestamp < held.created_timestamp ||
                       (node.created_timestamp == held.created_timestamp && node.id < held.id)))
            at->second = std::move(node);
    }
    return by_origin;
}

namespace {

// What an earlier run sent and did not settle: the server's nodes with their mark are taken as
// the created nodes; the rows stay dirty, since what went up may differ from the row now, and
// go up again as edits. Ids the server holds no node for are created as usual.
Status recover_creates(const db::Db& db, const api::ApiClient& api, RunState& run) {
    VTRY_ASSIGN(std::vector<std::string> creating, db.creating_ids());
    if (creating.empty()) return {};
    VTRY_ASSIGN(const std::string own_path, api::user_nodes_path(run.user_id));
    VTRY_ASSIGN(std::vector<Node> own, api.list_nodes(own_path, list_answer_cap(db)));
    std::unordered_map<std::string, Node> by_origin = created_from(own);
    std::vector<db::AnsweredCreate> found;
    std::vector<std::string> absent;
    for (const std::string& id : creating) {
        auto it = by_origin.find(id);
        if (it == by_origin.end()) {
            absent.push_back(id);
            continue;
        }
        found.push_back({id, std::move(it->second), std::numeric_limits<std::int64_t>::min(),
                         std::nullopt, std::nullopt});
    }
    VTRY(db.forget_creating(absent));
    VTRY(db.settle_creates(found, run.followed));
    for (const auto& create : found) {
        run.followed.emplace(create.old_id, create.server.id);
        note_replaced(run, create.old_id, create.server.id);
    }
    return {};
}

Status run_passes(const db::Db& db, const api::ApiClient& api, RunState& run, CreateBatch& batch) {
    PushProgress progress;
    for (bool first_pass = true;; first_pass = false) {
        bool created_any = false;
        VTRY_ASSIGN(auto pending, db.pending_creates());
        if (first_pass) {
            progress.total = pending.size();
            if (run.progress && progress.total) run.progress(progress);
        }
        for (std::size_t at = 0; at < pending.size(); ++at) {
            const LocalNode& local = pending[at];
            if (run.failed_creates.contains(local.node.id) || parent_unresolved(local.node))
                continue;
            if (batch.markable(local)) VTRY(batch.note_from(pending, at));
            VTRY_ASSIGN(Outcome outcome, create_one(db, api, run, local, batch));
            if (outcome == Outcome::Waiting) run.files_waiting = true;
            if (outcome == Outcome::Created) {
                ++run.report.pushed_created;
                // A parent brought back counts too; the total grows with it.
                progress.total = std::max(progress.total, ++progress.sent);
                if (run.progress) run.progress(progress);
            }
            // A node whose parent came back, or that moved to the top, goes up in the next pass.
            if (outcome == Outcome::Created || outcome == Outcome::Rehomed) created_any = true;
        }
        // The next pass reads the parents' new ids.
        VTRY(batch.settle());
        if (!created_any) return {};
    }
}

// Whatever ends the passes, the creates answered so far are settled.
Status create_passes(const db::Db& db, const api::ApiClient& api, RunState& run,
                     CreateBatch& batch) {
    Status passes = run_passes(db, api, run, batch);
    Status settled = batch.settle();
    if (!passes.ok()) return passes;
    return settled;
}

}  // namespace

std::string mime_key(std::string_view extension) { return "mime:" + std::string(extension); }

void note_replaced(RunState& run, const std::string& old_id, const std::string& new_id) {
    auto& replaced = run.report.replaced;
    if (auto earlier = run.detached_pairs.find(old_id); earlier != run.detached_pairs.end()) {
        const std::size_t at = earlier->second;
        replaced[at].second = new_id;
        run.detached_pairs.erase(earlier);
        if (model::is_local_id(new_id)) run.detached_pairs.emplace(new_id, at);
    }
    replaced.emplace_back(old_id, new_id);
    if (model::is_local_id(new_id)) run.detached_pairs.emplace(new_id, replaced.size() - 1);
}

Status report_stranded(const db::Db& db, RunState& run) {
    VTRY_ASSIGN(std::vector<LocalNode> stranded, db.stranded_nodes());
    for (const LocalNode& node : stranded)
        run.report.errors.push_back(
            node_line(node.base_ts ? "update" : "create", node.node.name,
                      "не отправлено: папка, в которой лежит элемент, не найдена"));
    return {};
}

bool parent_unresolved(const Node& node) {
    return node.parent_id && model::is_local_id(*node.parent_id);
}

Result<bool> upload_file(const db::Db& db, const api::ApiClient& api, const LocalNode& file) {
    VTRY_ASSIGN(auto base, db.storage_base());
    if (!base) return true;
    VTRY_ASSIGN(auto bytes, db.get_blob(file.node.id));
    if (!bytes) return error::Error::file_unavailable("the local copy of the file is missing");

    VTRY_ASSIGN(Node server, upload_with_fallbacks(db, api, file, *bytes));
    const std::string& old_id = file.node.id;
    VTRY(db.replace_id(old_id, server.id));
    VTRY(db.set_state(db::alias_key(old_id), server.id));
    // The upload may take minutes; a rename or move made meanwhile must survive the answer.
    VTRY(db.settle_upload(server, file.node.updated_timestamp));
    VTRY(db.keep_file_name(server.id, upload_name(file.node)));
    return false;
}

// Links to the nodes created, and the placeholders of the files uploaded, are rewritten once
// after all passes, over the notes that hold them: rewriting every note's text after each create
// made a large push quadratic. What a crash leaves waiting is rewritten by the next run (replace_id
// keeps the link rewrite in the same commit; the run's first step repairs placeholders).
Status push_creates(const db::Db& db, const api::ApiClient& api, RunState& run) {
    VTRY_ASSIGN(run.followed, db.ids_to_follow());
    VTRY(recover_creates(db, api, run));
    CreateBatch batch(db, run);
    VTRY(create_passes(db, api, run, batch));
    VTRY(db.follow_replaced_ids());
    run.followed = {};
    // The placeholders of the files uploaded take their addresses in the same single pass.
    if (std::exchange(run.files_uploaded, false)) {
        VTRY_ASSIGN(auto base, db.storage_base());
        if (base) VTRY(db.fix_stale_placeholders(*base));
    }
    return {};
}

namespace {

constexpr const char* kViewOnlyMark = "только просмотр";

bool refused_as_forbidden(const error::Error& error) {
    return error.kind() == error::Kind::Server && error.status() == 403;
}

// An edit of another user's node that this user may only view never goes up: the text stays
// the user's in a note of their own, and the node takes the server's version back.
Status keep_view_only_edit(const db::Db& db, SyncReport& report, const Node& node,
                           const Node& server) {
    VTRY_ASSIGN(auto kept, db.keep_as_own_note(node.id, server, kViewOnlyMark));
    report.conflicts.push_back(Conflict{ConflictKind::ViewOnly, node.id, node.name,
                                        kept ? std::optional(kept->node.id) : std::nullopt});
    return {};
}

// The edits the server took are marked synced a batch per commit: one lost to a crash is
// recognised by the next run's check (the server's copy is the one sent) and costs no conflict.
class SyncedBatch {
public:
    explicit SyncedBatch(const db::Db& db) : db_(db) {}
    Status add(db::AnsweredPush push) {
        answered_.push_back(std::move(push));
        return answered_.size() >= kCreatesPerCommit ? settle() : Status{};
    }
    Status settle() {
        VTRY(db_.mark_synced_all(answered_));
        answered_.clear();
        return {};
    }

private:
    const db::Db& db_;
    std::vector<db::AnsweredPush> answered_;
};

Status update_each(const db::Db& db, const api::ApiClient& api, RunState& run,
                   const std::vector<LocalNode>& pending, SyncedBatch& synced) {
    SyncReport& report = run.report;
    for (const auto& local : pending) {
        const Node& node = local.node;
        if (parent_unresolved(node)) continue;

        auto remote = api.get_node(node.id);
        if (!remote.ok()) {
            VTRY(end_run_or_report(report, "check", node.name, std::move(remote).error()));
            continue;
        }
        if (!*remote && owned_by_another(node, run.user_id)) {
            VTRY_ASSIGN(auto kept, db.keep_as_own_note(node.id, std::nullopt, "доступ закрыт"));
            report.conflicts.push_back(
                Conflict{ConflictKind::AccessLost, node.id, node.name,
                         kept ? std::optional(kept->node.id) : std::nullopt});
            continue;
        }
        if (!*remote) {
            VTRY_ASSIGN(std::string new_id, db.detach_as_new(node.id));
            VTRY(follow_detached_in_run(db, run, node.id, new_id));
            report.conflicts.push_back(
                Conflict{ConflictKind::DeletedRemotely, node.id, node.name, std::nullopt});
            continue;
        }
        const Node& server = **remote;
        auto level = run.levels.find(node.id);
        if (owned_by_another(node, run.user_id) && level != run.levels.end() &&
            level->second == kViewLevel) {
            VTRY(keep_view_only_edit(db, report, node, server));
            continue;
        }
        if (local.base_ts && server.updated_timestamp == *local.base_ts) {
            // Moved into a folder that someone deleted on the server meanwhile: sent as it is, the
            // node would sit below nothing there. The folder comes back first.
            if (node.parent_id && node.parent_id != server.parent_id) {
                VTRY_ASSIGN(bool rescued, rescue_from_gone_parent(db, api, run, node));
                if (rescued) continue;
            }
            Node update = node.role == model::role::document
                              ? lineage::for_update(node, *local.base_ts)
                              : node;
            lineage::drop_origin(update);  // a row stored before rows stopped keeping it
            auto sent = api.update_node(update);
            if (!sent.ok() && owned_by_another(node, run.user_id) &&
                refused_as_forbidden(sent.error())) {
                // A server that keeps a view-only grant's level to itself says so here.
                VTRY(keep_view_only_edit(db, report, node, server));
                continue;
            }
            if (!sent.ok()) {
                if (may_have_landed(sent.error())) VTRY(remember_unanswered_push(db, node));
                VTRY(end_run_or_report(report, "update", node.name, std::move(sent).error()));
                continue;
            }
            VTRY(synced.add({node.id, *sent, node.updated_timestamp}));
            ++report.pushed_updated;
            continue;
        }
        // A push whose answer never came that the server applied all the same: no conflict.
        if (same_pushed_fields(node, server)) {
            VTRY(take_landed_push(db, server));
            VTRY(db.mark_synced(node.id, server, node.updated_timestamp));
            continue;
        }
        // Both sides changed. The copy is made from the row as it is now, in the same hold of the
        // store's lock as the server's version is stored, so an edit saved during the check is
        // kept.
        VTRY_ASSIGN(auto kept, db.keep_conflict(node.id, server));
        if (!kept) continue;
        if (kept->copy) {
            report.conflicts.push_back(
                Conflict{ConflictKind::BothModified, node.id, node.name, kept->copy->node.id});
            continue;
        }
        std::optional<std::string> other_name;
        if (kept->local_name != server.name) other_name = kept->local_name;
        report.conflicts.push_back(Conflict{ConflictKind::ServerKept, node.id, server.name,
                                            std::nullopt, std::move(other_name)});
    }
    return {};
}

}  // namespace

Status push_updates(const db::Db& db, const api::ApiClient& api, RunState& run) {
    VTRY_ASSIGN(run.levels, stored_levels(db));
    VTRY_ASSIGN(auto pending, db.pending_updates());
    SyncedBatch synced(db);
    Status pushed = update_each(db, api, run, pending, synced);
    Status settled = synced.settle();
    if (!pushed.ok()) return pushed;
    return settled;
}

}  // namespace velmar_core::sync
