#include "commands/commands_session.hpp"

#include "commands/commands_local_store.hpp"
#include "router/commands.hpp"

namespace velmar_lib {

// Sign-in, sessions, local storage, migration, account, sharing and users: their handlers are
// registered here.
void register_session_commands(Registry& reg) {
    register_local_commands(reg);
    register_account_commands(reg);
    register_share_commands(reg);
    register_migrate_commands(reg);
}

}  // namespace velmar_lib
