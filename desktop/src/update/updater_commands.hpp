#pragma once

// The page's update commands, "check" and "download_and_install". Without an update feed in
// the configuration they fail with "plugin updater not found".

#include <string>

#include "router/router.hpp"

namespace velmar_lib {
class GtkShell;
}

namespace velmar_lib::updater_commands {

void run(GtkShell& shell, const std::string& command, Respond respond);

}  // namespace velmar_lib::updater_commands
