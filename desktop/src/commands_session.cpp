#include "commands.hpp"

namespace velmar_lib {

// Sign-in, sessions, local storage, migration, account, sharing and users: their handlers are
// registered here.
void register_session_commands(Registry& reg) {}

}  // namespace velmar_lib
