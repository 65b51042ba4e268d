#include "commands/commands_local_store.hpp"
#include "router/commands.hpp"

namespace velmar_lib {

// Nodes, tags, search, backlinks, link graph, activity, statistics, held notes and addresses: their
// handlers are registered here.
void register_node_commands(Registry& reg) { register_tree_commands(reg); }

}  // namespace velmar_lib
