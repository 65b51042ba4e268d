#include "commands/nodes.hpp"

#include "velmar_core/sync.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::model::NewNode;

namespace {

// A note written into a database whose file was removed or replaced would be gone at the next
// start: the write fails instead, and the page keeps the text.
velmar_core::Status file_still_there(const velmar_core::db::Db& db) {
    if (!db.file_replaced()) return {};
    return velmar_core::error::Error::message(std::string(STORAGE_LOST));
}

// The page keeps a node the user may only view from being edited, so shared nodes tell their
// level on every answer.
Result<LocalNode> with_level(const velmar_core::db::Db& db, Result<LocalNode> node) {
    if (!node.ok()) return node;
    VTRY_ASSIGN(node->shared_level, velmar_core::sync::access_level(db, node->node.id));
    return node;
}

}  // namespace

Result<std::vector<LocalNode>> list_nodes(const AppState& state) {
    std::vector<LocalNode> nodes;
    VTRY(each_listed_node(state, [&](const LocalNode& node) -> velmar_core::Status {
        nodes.push_back(node);
        return {};
    }));
    return nodes;
}

velmar_core::Status each_listed_node(
    const AppState& state, const std::function<velmar_core::Status(const LocalNode&)>& visit) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY_ASSIGN(auto levels, velmar_core::sync::stored_levels(session->db()));
    if (levels.empty()) return session->db().each_visible_without_texts(visit);
    return session->db().each_visible_without_texts([&](const LocalNode& node) {
        auto level = levels.find(node.node.id);
        if (level == levels.end()) return visit(node);
        LocalNode marked = node;
        marked.shared_level = level->second;
        return visit(marked);
    });
}

Result<std::optional<LocalNode>> get_node(const AppState& state, std::string_view id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY_ASSIGN(std::optional<LocalNode> node, session->db().get(id));
    if (!node) return node;
    VTRY_ASSIGN(LocalNode marked, with_level(session->db(), std::move(*node)));
    return std::optional<LocalNode>(std::move(marked));
}

Result<LocalNode> create_node(const AppState& state, const NewNode& fresh) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY(file_still_there(session->db()));
    if (fresh.parent_id) VTRY(velmar_core::sync::check_editable(session->db(), *fresh.parent_id));
    return session->db().create_node(fresh);
}

Result<LocalNode> update_node(const AppState& state, std::string_view id, const NodePatch& patch) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY(file_still_there(session->db()));
    VTRY(velmar_core::sync::check_editable(session->db(), id));
    auto updated = session->db().update_logged(
        id, [&](LocalNode& node) { patch.apply(node); }, "edit");
    return with_level(session->db(), std::move(updated));
}

Result<LocalNode> move_node(const AppState& state, std::string_view id,
                            const std::optional<std::string>& parent_id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    // A move is an edit of the node, and the server takes nothing into a folder the user only
    // views.
    VTRY(velmar_core::sync::check_editable(session->db(), id));
    if (parent_id) VTRY(velmar_core::sync::check_editable(session->db(), *parent_id));
    return with_level(session->db(), session->db().move_node(id, parent_id));
}

Result<LocalNode> set_order(const AppState& state, std::string_view id,
                            std::optional<std::int64_t> order) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY(velmar_core::sync::check_editable(session->db(), id));
    return with_level(session->db(), session->db().set_order(id, order));
}

Result<std::uint64_t> reorder_nodes(const AppState& state, const std::vector<std::string>& ids) {
    VTRY_ASSIGN(SharedSession session, current(state));
    // Own nodes sit among shared ones: those the user only views keep their place, as a changed
    // order would go up as an edit the server refuses.
    VTRY_ASSIGN(auto levels, velmar_core::sync::stored_levels(session->db()));
    std::vector<std::string> writable;
    for (const std::string& id : ids) {
        auto level = levels.find(id);
        if (level == levels.end() || level->second != velmar_core::sync::kViewLevel)
            writable.push_back(id);
    }
    return session->db().reorder(writable);
}

Result<std::uint64_t> delete_node(const AppState& state, std::string_view id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    // The server would refuse the deletion at every sync while the node stayed hidden here.
    VTRY(velmar_core::sync::check_editable(session->db(), id));
    return session->db().delete_node(id);
}

Result<std::uint64_t> pending_changes(const AppState& state) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY_ASSIGN(std::int64_t count, session->db().count_dirty());
    return static_cast<std::uint64_t>(count < 0 ? 0 : count);
}

Result<std::uint64_t> move_files(const AppState& state, const std::vector<std::string>& ids,
                                 const std::optional<std::string>& parent_id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().move_files(ids, parent_id);
}

}  // namespace velmar_lib
