#include "commands.hpp"

namespace velmar_lib {

// Data folder, encryption, backups, the PIN lock, the computer name and printing: their handlers
// are registered here.
void register_data_commands(Registry& reg) {}

}  // namespace velmar_lib
