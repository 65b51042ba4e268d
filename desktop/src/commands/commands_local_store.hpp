#pragma once

// Registration of the lock, encryption, local storage and node tree commands, called from the
// areas' registration files.

#include <string>

#include "router/router.hpp"

namespace velmar_lib {

// lock_status, lock_check, lock_set, lock_clear and set_encryption.
void register_lock_and_encryption_commands(Registry& reg);
// local_info, create_local, open_local and wipe_local.
void register_local_commands(Registry& reg);
// list_nodes, get_node, create_node, update_node, move_node, set_order, reorder_nodes,
// delete_node, pending_changes and move_files.
void register_tree_commands(Registry& reg);

}  // namespace velmar_lib
