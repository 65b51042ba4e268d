#include "velmar_core/migrate.hpp"

#include <string>

#include "velmar_core/json.hpp"

namespace velmar_core::migrate {

using model::LocalNode;
using model::Node;

namespace {

// The id under which the target knows a node now: a parent copied earlier may have been created
// on the server since, and a child that kept the provisional id would never be uploaded.
Result<std::optional<std::string>> target_parent(const db::Db& target,
                                                 const std::optional<std::string>& parent) {
    if (!parent || !model::is_local_id(*parent)) return parent;
    VTRY_ASSIGN(auto replaced, target.get_state(db::alias_key(*parent)));
    if (replaced && !replaced->empty() && *replaced != *parent) return replaced;
    return parent;
}

Result<bool> already_in_target(const db::Db& target, const std::string& id) {
    VTRY_ASSIGN(auto present, target.get(id));
    if (present) return true;
    VTRY_ASSIGN(auto replaced, target.get_state(db::alias_key(id)));
    return replaced.has_value();
}

bool is_top_workspace(const Node& node) {
    return node.role == model::role::workspace && !node.parent_id;
}

}  // namespace

std::string Plan::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("workspaces", workspaces)
        .field("categories", categories)
        .field("notes", notes)
        .field("files", files)
        .field("file_bytes", file_bytes)
        .end_object();
    return std::move(w).text();
}

std::string Copied::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("notes", notes)
        .field("files", files)
        .field("skipped", skipped)
        .end_object();
    return std::move(w).text();
}

Result<Plan> plan(const db::Db& source) {
    VTRY_ASSIGN(auto nodes, source.list_visible());
    Plan counts;
    for (const auto& local : nodes) {
        const Node& node = local.node;
        switch (node.role) {
            case model::role::workspace:
                ++counts.workspaces;
                break;
            case model::role::category:
                ++counts.categories;
                break;
            case model::role::document:
                ++counts.notes;
                break;
            case model::role::resource:
                ++counts.files;
                if (node.size && *node.size >= 0) counts.file_bytes += *node.size;
                break;
            default:
                break;
        }
    }
    return counts;
}

Result<Copied> copy(const db::Db& source, const db::Db& target,
                    const std::optional<std::string>& workspace_name, bool include_files) {
    VTRY_ASSIGN(auto nodes, source.list_visible());
    std::size_t top_workspaces = 0;
    for (const auto& local : nodes)
        if (is_top_workspace(local.node)) ++top_workspaces;

    Copied counts;
    for (const auto& local : nodes) {
        Node node = local.node;
        bool is_file = node.role == model::role::resource;
        if (is_file && !include_files) continue;
        VTRY_ASSIGN(bool present, already_in_target(target, node.id));
        if (present) {
            ++counts.skipped;
            continue;
        }
        std::optional<std::string> bytes;
        if (is_file) {
            VTRY_ASSIGN(bytes, source.get_blob(node.id));
            if (!bytes) {
                ++counts.skipped;
                continue;
            }
        }
        if (workspace_name && is_top_workspace(node) && top_workspaces == 1)
            node.name = *workspace_name;
        VTRY_ASSIGN(node.parent_id, target_parent(target, node.parent_id));
        VTRY(target.insert_imported(node, false));
        if (is_file) {
            VTRY(target.put_blob(node.id, *bytes));
            ++counts.files;
        } else {
            ++counts.notes;
        }
    }
    VTRY(target.set_state("migrated_from_local", std::to_string(db::now_ms())));
    return counts;
}

Result<db::WaitingCounts> waiting(const db::Db& target) { return target.count_waiting(); }

}  // namespace velmar_core::migrate
