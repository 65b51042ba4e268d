#include "commands.hpp"
#include "commands_local_store.hpp"

namespace velmar_lib {

// Data folder, encryption, backups, the PIN lock, the computer name and printing: their handlers
// are registered here.
void register_data_commands(Registry& reg) { register_lock_and_encryption_commands(reg); }

}  // namespace velmar_lib
