// The sync engine's writes that must decide on the row as it is at the moment of writing. A run
// holds the lock only inside store operations, so the user may edit, move or delete a node while
// a request about it is under way; each operation here reads the row again and writes under one
// hold of the lock.

#include "db_files_internal.hpp"
#include "note_lineage.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

using model::Node;

// The user deleted the node while the server was creating it: the server's node is kept as a
// tombstone, so the run's deletions remove it there instead of the pull bringing it back.
LocalNode tombstone_of(const Node& server) {
    LocalNode row;
    row.node = server;
    lineage::drop_origin(row.node);
    row.base_ts = server.updated_timestamp;
    row.deleted = true;
    return row;
}

bool is_pending_local_change(const std::optional<LocalNode>& row) {
    return row && (row->dirty || row->deleted);
}

// A file changed locally during its upload keeps the change, but takes what only the server
// knows: its owner, its stored name and size, so its address is right and the next push keeps them.
void take_server_file_fields(LocalNode& row, const Node& server) {
    Node& n = row.node;
    row.base_ts = server.updated_timestamp;
    if (!server.user_id.empty()) n.user_id = server.user_id;
    if (server.created_timestamp != 0) n.created_timestamp = server.created_timestamp;
    n.size = server.size;
    if (server.content_compiled) n.content_compiled = server.content_compiled;
    if (server.metadata && server.metadata->is_object()) {
        auto stored = server.metadata->find("transformed_path");
        if (stored != server.metadata->end()) {
            if (!n.metadata || n.metadata->is_null()) n.metadata = model::Json::object();
            if (n.metadata->is_object()) (*n.metadata)["transformed_path"] = *stored;
        }
    }
}

// The name of a note kept from another user's node: the name, cut, then the mark in brackets.
std::string own_copy_name(std::string_view name, std::string_view mark) {
    constexpr std::size_t kNameChars = 50;
    const std::string suffix = " (" + std::string(mark) + ")";
    const std::size_t suffix_chars = text::char_count(suffix);
    const std::size_t keep = suffix_chars >= kNameChars ? 0 : kNameChars - suffix_chars;
    return std::string(text::first_chars(name, keep)) + suffix;
}

LocalNode conflict_copy_of(const LocalNode& local, std::int64_t now) {
    return new_local_row(conflict_copy_fields(local, now), now);
}

}  // namespace

LocalNode remote_row(const Node& server, const std::optional<LocalNode>& local,
                     bool content_loaded) {
    LocalNode row;
    row.node = server;
    lineage::drop_origin(row.node);
    if (content_loaded || !local) {
        row.content_loaded = content_loaded;
    } else {
        row.node.content = local->node.content;
        row.node.content_compiled = local->node.content_compiled;
        row.content_loaded = local->content_loaded;
    }
    if (server.created_timestamp == 0)
        row.node.created_timestamp = local ? local->node.created_timestamp : 0;
    row.base_ts = server.updated_timestamp;
    row.dirty = false;
    row.deleted = false;
    return row;
}

Result<std::vector<RemoteTaken>> DbSyncApply::take_remote(
    const std::vector<RemoteTake>& takes) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<RemoteTaken>> {
        // One commit for the lot: a first sync of thousands of notes is bound by commits.
        return all_or_nothing(conn, [&]() -> Result<std::vector<RemoteTaken>> {
            std::vector<RemoteTaken> answers;
            answers.reserve(takes.size());
            for (const auto& take : takes) {
                VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, take.node.id));
                if (is_pending_local_change(local)) {
                    answers.push_back(RemoteTaken::Declined);
                    continue;
                }
                const bool is_new = !local;
                LocalNode row = remote_row(take.node, local, take.whole);
                VTRY(write_node(conn, row));
                if (!is_new && take.node.role == model::role::resource) {
                    VTRY_ASSIGN(Stmt drop, Stmt::prepare(conn, "DELETE FROM blobs WHERE id = ?1"));
                    drop.bind_text(1, take.node.id);
                    VTRY(drop.run());
                }
                VTRY(log_remote_entries(conn, LocalNode{take.node, std::nullopt}, is_new));
                answers.push_back(is_new ? RemoteTaken::New : RemoteTaken::Updated);
            }
            return answers;
        });
    });
}

namespace {

// A note's data beside its text, without the marks the sync keeps there and the star, which
// follows the node whatever version it takes.
model::Json own_data(const Node& node) {
    if (!node.metadata || node.metadata->is_null()) return model::Json::object();
    if (!node.metadata->is_object()) return *node.metadata;
    model::Json data = *node.metadata;
    for (const char* key : {"sync_lineage", "sync_write", "sync_origin", "fav"}) data.erase(key);
    return data;
}

// Whether a copy of the row would hold anything the server's version lacks: a note's text (when
// the row holds its text at all) or its other data; a file's bytes, when the file was moved here
// and its bytes are at hand. A folder's own fields go with the folder, whose contents stay put.
bool has_its_own(const LocalNode& local, const Node& server, bool bytes_at_hand) {
    const Node& node = local.node;
    if (node.role == model::role::document)
        return (local.content_loaded && node.content.value_or("") != server.content.value_or("")) ||
               own_data(node) != own_data(server);
    if (node.role == model::role::resource)
        return bytes_at_hand && node.parent_id != server.parent_id;
    return false;
}

}  // namespace

Result<std::optional<KeptConflict>> DbSyncApply::keep_conflict(std::string_view id,
                                                               const model::Node& server) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::optional<KeptConflict>> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, id));
        // Deleted meanwhile: the deletion step meets the server's change and brings it back.
        if (!local || local->deleted) return std::optional<KeptConflict>();
        return all_or_nothing(conn, [&]() -> Result<std::optional<KeptConflict>> {
            KeptConflict kept{std::nullopt, local->node.name};
            std::optional<std::string> bytes;
            if (local->node.role == model::role::resource) {
                VTRY_ASSIGN(bytes, read_blob(conn, local->node.id));
            }
            if (has_its_own(*local, server, bytes.has_value())) {
                const std::int64_t now = now_ms();
                LocalNode copy = conflict_copy_of(*local, now);
                VTRY(write_node(conn, copy));
                // A file's copy goes up as a file of its own: it needs the bytes to be sent.
                if (bytes) VTRY(insert_blob(conn, copy.node.id, *bytes));
                VTRY(log_activity(conn, now, "create", copy, 1, "local"));
                kept.copy = std::move(copy);
            }
            VTRY(write_node(conn, remote_row(server, local, true)));
            return std::optional<KeptConflict>(std::move(kept));
        });
    });
}

Result<bool> DbSyncApply::keep_created_if_gone(const model::Node& server) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<bool> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
        if (local) return false;
        VTRY(write_node(conn, tombstone_of(server)));
        return true;
    });
}

namespace {

constexpr std::string_view kCreatingPrefix = "creating:";

std::string creating_key(std::string_view old_id) {
    return std::string(kCreatingPrefix) + std::string(old_id);
}

// The row's texts as the server has them when nothing changed since the push.
void take_sent(LocalNode& row, const AnsweredCreate& create, const model::IdMap& followed) {
    if (row.node.updated_timestamp == create.pushed_ts) {
        row.node.content = create.sent_content;
        row.node.content_compiled = create.sent_compiled;
    } else {
        follow_ids(row, followed);
    }
}

// A row already under the server's id: the pull of an older version took the created node in
// as a new one. A clean one gives way to the provisional row, which holds the user's latest work;
// when both were changed the provisional row stays as it is and goes up again, so neither text is
// lost. Whether the id is free now.
Result<bool> make_room_for(sqlite3* conn, std::string_view old_id, std::string_view server_id) {
    if (old_id == server_id) return true;
    VTRY_ASSIGN(std::optional<LocalNode> taken, get_one(conn, server_id));
    if (!taken) return true;
    if (taken->node.id != server_id || taken->dirty || taken->deleted) return false;
    VTRY(run_with_id(conn, "DELETE FROM nodes WHERE id = ?1", server_id));
    VTRY(run_with_id(conn, "DELETE FROM blobs WHERE id = ?1", server_id));
    VTRY(run_with_id(conn, "DELETE FROM held WHERE id = ?1", server_id));
    return true;
}

Status forget_creating_row(sqlite3* conn, std::string_view old_id) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "DELETE FROM sync_state WHERE key = ?1"));
    stmt.bind_text(1, creating_key(old_id));
    return stmt.run();
}

}  // namespace

Status DbSyncApply::note_creating(const std::vector<std::string>& old_ids) const {
    if (old_ids.empty()) return {};
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            for (const auto& id : old_ids) VTRY(state_set(conn, creating_key(id), ""));
            return {};
        });
    });
}

Result<std::vector<std::string>> DbSyncApply::creating_ids() const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                             "SELECT substr(key, 10) FROM sync_state WHERE key >= "
                                             "'creating:' AND key < 'creating;' ORDER BY key"));
        return read_texts(stmt);
    });
}

Status DbSyncApply::forget_creating(const std::vector<std::string>& old_ids) const {
    if (old_ids.empty()) return {};
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            for (const auto& id : old_ids) VTRY(forget_creating_row(conn, id));
            return {};
        });
    });
}

Result<std::vector<bool>> DbSyncApply::settle_creates(const std::vector<AnsweredCreate>& answered,
                                                      const model::IdMap& followed) const {
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Result<std::vector<bool>> {
            std::vector<bool> unchanged;
            unchanged.reserve(answered.size());
            for (const AnsweredCreate& create : answered) {
                const Node& server = create.server;
                VTRY_ASSIGN(bool room, make_room_for(conn, create.old_id, server.id));
                if (!room) {
                    VTRY(forget_creating_row(conn, create.old_id));
                    unchanged.push_back(false);
                    continue;
                }
                VTRY(replace_id_row(conn, create.old_id, server.id));
                VTRY_ASSIGN(bool same, mark_synced_row(conn, server.id, server, create.pushed_ts,
                                                       [&](LocalNode& row) {
                                                           take_sent(row, create, followed);
                                                       }));
                if (!same) {
                    VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
                    if (!local) VTRY(write_node(conn, tombstone_of(server)));
                }
                VTRY(forget_creating_row(conn, create.old_id));
                unchanged.push_back(same);
            }
            return unchanged;
        });
    });
}

Result<bool> DbSyncApply::settle_upload(const model::Node& server, std::int64_t pushed_ts) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<bool> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
        if (!local) {
            VTRY(write_node(conn, tombstone_of(server)));
            return false;
        }
        if (local->node.updated_timestamp == pushed_ts && !local->deleted) {
            VTRY(write_node(conn, remote_row(server, local, true)));
            return true;
        }
        LocalNode row = std::move(*local);
        take_server_file_fields(row, server);
        VTRY(write_node(conn, row));
        return false;
    });
}

Result<bool> DbSyncApply::keep_over_late_push(const model::Node& server) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<bool> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
        if (!local || local->deleted || local->node.content == server.content) return false;
        local->base_ts = server.updated_timestamp;
        lineage::take(local->node, server);
        local->dirty = true;
        VTRY(write_node(conn, *local));
        return true;
    });
}

Result<std::optional<LocalNode>> DbSyncApply::keep_passed_over(const model::Node& server) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::optional<LocalNode>> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, server.id));
        if (!local || local->dirty || local->deleted || !local->content_loaded || !local->base_ts ||
            local->node.content == server.content ||
            !lineage::passed_over(server, local->node, *local->base_ts))
            return std::optional<LocalNode>();
        const std::int64_t now = now_ms();
        LocalNode copy = conflict_copy_of(*local, now);
        VTRY(write_node(conn, copy));
        VTRY(log_activity(conn, now, "create", copy, 1, "local"));
        VTRY(write_node(conn, remote_row(server, local, true)));
        VTRY(log_remote_entries(conn, LocalNode{server, std::nullopt}, false));
        return std::optional<LocalNode>(std::move(copy));
    });
}

Result<std::optional<LocalNode>> DbSyncApply::keep_as_own_note(
    std::string_view id, const std::optional<model::Node>& server, std::string_view mark) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::optional<LocalNode>> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, id));
        if (!local) return std::optional<LocalNode>();
        return all_or_nothing(conn, [&]() -> Result<std::optional<LocalNode>> {
            std::optional<LocalNode> kept;
            if (local->node.role == model::role::document && local->node.content &&
                !local->node.content->empty() &&
                (!server || server->content != local->node.content)) {
                const std::int64_t now = now_ms();
                NewNode fields = conflict_copy_fields(*local, now);
                fields.name = own_copy_name(local->node.name, mark);
                fields.parent_id.reset();
                fields.metadata.reset();  // the owner's board and history stay theirs
                kept = new_local_row(fields, now);
                VTRY(write_node(conn, *kept));
                VTRY(log_activity(conn, now, "create", *kept, 1, "local"));
            }
            if (server)
                VTRY(write_node(conn, remote_row(*server, local, true)));
            else
                VTRY(run_with_id(conn, "DELETE FROM nodes WHERE id = ?1", local->node.id));
            return kept;
        });
    });
}

Result<OrphanRescue> DbSyncApply::rescue_orphan(std::string_view id,
                                                std::string_view gone_parent) const {
    const std::string new_parent_id = model::new_local_id();
    return with_conn(db(), [&](sqlite3* conn) -> Result<OrphanRescue> {
        VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, id));
        if (!local || local->deleted || local->node.parent_id != gone_parent) return OrphanRescue{};
        VTRY_ASSIGN(std::optional<LocalNode> parent, get_one(conn, gone_parent));
        if (parent && !parent->deleted && parent->base_ts && parent->node.id == gone_parent) {
            VTRY(detach_row(conn, *parent, new_parent_id));
            return OrphanRescue{OrphanRescue::Way::ParentRevived, std::move(*parent)};
        }
        LocalNode moved = std::move(*local);
        moved.node.parent_id.reset();
        stamp_change(moved);
        VTRY(write_node(conn, moved));
        return OrphanRescue{OrphanRescue::Way::MovedToTop, {}};
    });
}

Result<std::vector<std::string>> DbSyncApply::drop_unlisted(
    const std::vector<std::string>& ids) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
        return all_or_nothing(conn, [&]() -> Result<std::vector<std::string>> {
            std::vector<std::string> removed;
            const std::int64_t now = now_ms();
            for (const auto& id : ids) {
                VTRY_ASSIGN(std::optional<LocalNode> local, get_one(conn, id));
                // Edited or deleted here since the pull looked: the local change wins.
                if (!local || !local->base_ts || local->dirty || local->deleted ||
                    local->node.id != id)
                    continue;
                VTRY(run_with_id(conn, "DELETE FROM nodes WHERE id = ?1", id));
                VTRY(log_activity(conn, now, "delete", *local, 1, "remote"));
                removed.push_back(id);
            }
            return removed;
        });
    });
}

}  // namespace velmar_core::db
