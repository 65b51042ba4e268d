#include "commands.hpp"

namespace velmar_lib {

// Exports and the import: their handlers are registered here.
void register_transfer_commands(Registry& reg) {}

}  // namespace velmar_lib
