#include "commands.hpp"

namespace velmar_lib {

// Attached files, thumbnails, the file text index, archive extraction, settings files and renames:
// their handlers are registered here.
void register_file_commands(Registry& reg) {}

}  // namespace velmar_lib
