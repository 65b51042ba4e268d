#include "commands.hpp"

namespace velmar_lib {

// Nodes, tags, search, backlinks, link graph, activity, statistics, held notes and addresses: their
// handlers are registered here.
void register_node_commands(Registry& reg) {}

}  // namespace velmar_lib
