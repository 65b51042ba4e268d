/*
 * Gives the page its commands for the tree of nodes. The handlers only translate: they read
 * arguments, call the matching node function and write the answer, while the checks on what the
 * user may edit are made in those functions. A command that changes one node answers with its
 * fresh record, and one that works on several answers with a number.
 */
#include "commands/commands_local_store.hpp"
#include "commands/nodes.hpp"
#include "velmar_core/json.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::model::NewNode;
using Json = nlohmann::json;

namespace {

JsonAnswer node_json(const LocalNode& node) { return JsonAnswer::written(node.to_json_text()); }

}  // namespace

void register_tree_commands(Registry& reg) {
    reg.on("list_nodes", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        // Written as the rows are read: ten thousand records held at once cost more than the
        // reading itself.
        velmar_core::json::Writer out;
        out.begin_array();
        // If reading fails halfway, this returns the error and the unfinished array is dropped
        // with the writer, so the page never receives a cut-off list.
        VTRY(each_listed_node(ctx.state, [&](const LocalNode& node) -> velmar_core::Status {
            node.write_json(out);
            return {};
        }));
        out.end_array();
        // The writer gives up its text here, so nothing may be written to it afterwards.
        return JsonAnswer::written(std::move(out).text());
    });
    reg.on("get_node", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::optional<LocalNode> node, get_node(ctx.state, id));
        // The optional is written whole, so a node that does not exist is an ordinary answer and
        // not an error.
        return JsonAnswer::written(velmar_core::model::to_json_text(node));
    });
    reg.on("create_node", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        // The raw-body and repeated-key checks first; the record's own reader words the rest.
        VTRY(a.find("new"));
        // The reader gets the whole argument object, not just the value under "new". Dereferencing
        // `a.json()` relies on the check above having passed.
        VTRY_ASSIGN(NewNode fresh, NewNode::from_command(*a.json()));
        VTRY_ASSIGN(LocalNode node, create_node(ctx.state, fresh));
        return node_json(node);
    });
    reg.on("update_node", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        // The patch is read completely before the store is touched, so one field of the wrong type
        // leaves the node unchanged.
        VTRY_ASSIGN(NodePatch patch, a.record("patch", &NodePatch::deserialize));
        VTRY_ASSIGN(LocalNode node, update_node(ctx.state, id, patch));
        return node_json(node);
    });
    reg.on("move_node", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        // Without a parent, move_node checks only the node itself; with one, the target folder
        // must be editable too.
        VTRY_ASSIGN(std::optional<std::string> parent, a.opt_text("parentId"));
        VTRY_ASSIGN(LocalNode node, move_node(ctx.state, id, parent));
        return node_json(node);
    });
    reg.on("set_order", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::optional<std::int64_t> order, a.opt_i64("order"));
        VTRY_ASSIGN(LocalNode node, set_order(ctx.state, id, order));
        return node_json(node);
    });
    reg.on("reorder_nodes", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
        // Ids that the user may only view are left out on the way: of five ids with two view-only,
        // three reach the store, so the number can be smaller than the list sent.
        VTRY_ASSIGN(std::uint64_t changed, reorder_nodes(ctx.state, ids));
        return Json(changed);
    });
    reg.on("delete_node", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::uint64_t removed, delete_node(ctx.state, id));
        return Json(removed);
    });
    reg.on("pending_changes", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        // A negative count from the store has already been turned into 0, so the unsigned number
        // is sound.
        VTRY_ASSIGN(std::uint64_t count, pending_changes(ctx.state));
        return Json(count);
    });
    reg.on("move_files", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
        VTRY_ASSIGN(std::optional<std::string> parent, a.opt_text("parentId"));
        // One parent serves the whole list, and the answer is how many were moved, not their
        // records.
        VTRY_ASSIGN(std::uint64_t moved, move_files(ctx.state, ids, parent));
        return Json(moved);
    });
}

}  // namespace velmar_lib
