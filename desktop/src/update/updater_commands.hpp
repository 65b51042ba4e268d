#pragma once

// The page's update commands, "plugin:updater|check" and "plugin:updater|download_and_install".
// Without an update feed in the configuration they fail with "plugin updater not found".

#include <optional>

#include "router/router.hpp"
#include "update/updater.hpp"

namespace velmar_lib {

void register_updater_commands(Registry& reg, std::optional<updater::Config> config);

}  // namespace velmar_lib
