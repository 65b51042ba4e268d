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

// Teams stay where they are: nothing holds a team.
bool is_top_level(const Node& node) { return !node.parent_id && node.role != model::role::team; }

// Remembers the workspace that gathers a copy of several top-level nodes, so that a repeated
// copy puts what is new into the same one, under its server id once it has one.
constexpr std::string_view kGatheringState = "migration_workspace";

// The workspace of that name in the target: the one an earlier copy made, or a new one.
Result<std::string> gathering_workspace(const db::Db& target, const std::string& name) {
    VTRY_ASSIGN(auto remembered, target.get_state(kGatheringState));
    if (remembered) {
        VTRY_ASSIGN(auto found, target.get(*remembered));
        if (found && !found->deleted) return found->node.id;
    }
    model::NewNode workspace;
    workspace.name = name;
    workspace.role = model::role::workspace;
    VTRY_ASSIGN(LocalNode made, target.create_node(workspace));
    VTRY(target.set_state(kGatheringState, made.node.id));
    return made.node.id;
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

// With a new name, everything arrives in one workspace of that name beside the account's own
// notes: a single top-level workspace (and nothing else at the top) just takes the name; else a
// workspace of that name gathers every top-level node, a workspace among them becoming a
// category, since a workspace holds no workspace.
Result<Copied> copy(const db::Db& source, const db::Db& target,
                    const std::optional<std::string>& workspace_name, bool include_files) {
    VTRY_ASSIGN(auto nodes, source.list_visible());
    std::size_t top_workspaces = 0, top_level = 0;
    for (const auto& local : nodes) {
        if (local.node.role == model::role::resource && !include_files) continue;
        if (is_top_workspace(local.node)) ++top_workspaces;
        if (is_top_level(local.node)) ++top_level;
    }
    const bool rename_single = workspace_name && top_workspaces == 1 && top_level == 1;
    const bool gather = workspace_name && !rename_single && top_level > 0;

    Copied counts;
    std::optional<std::string> gathering;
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
        if (rename_single && is_top_workspace(node)) node.name = *workspace_name;
        if (gather && is_top_level(node)) {
            if (!gathering) {
                VTRY_ASSIGN(gathering, gathering_workspace(target, *workspace_name));
            }
            node.parent_id = gathering;
            if (node.role == model::role::workspace) node.role = model::role::category;
        } else {
            VTRY_ASSIGN(node.parent_id, target_parent(target, node.parent_id));
        }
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
