#include "commands/nodes.hpp"

#include "velmar_core/sync.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::model::NewNode;

Result<std::vector<LocalNode>> list_nodes(const AppState& state) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().list_visible_without_texts();
}

velmar_core::Status each_listed_node(
    const AppState& state, const std::function<velmar_core::Status(const LocalNode&)>& visit) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().each_visible_without_texts(visit);
}

Result<std::optional<LocalNode>> get_node(const AppState& state, std::string_view id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().get(id);
}

Result<LocalNode> create_node(const AppState& state, const NewNode& fresh) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().create_node(fresh);
}

Result<LocalNode> update_node(const AppState& state, std::string_view id, const NodePatch& patch) {
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY(velmar_core::sync::check_editable(session->db(), id));
    return session->db().update_logged(
        id, [&](LocalNode& node) { patch.apply(node); }, "edit");
}

Result<LocalNode> move_node(const AppState& state, std::string_view id,
                            const std::optional<std::string>& parent_id) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().move_node(id, parent_id);
}

Result<LocalNode> set_order(const AppState& state, std::string_view id,
                            std::optional<std::int64_t> order) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().set_order(id, order);
}

Result<std::uint64_t> reorder_nodes(const AppState& state, const std::vector<std::string>& ids) {
    VTRY_ASSIGN(SharedSession session, current(state));
    return session->db().reorder(ids);
}

Result<std::uint64_t> delete_node(const AppState& state, std::string_view id) {
    VTRY_ASSIGN(SharedSession session, current(state));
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
