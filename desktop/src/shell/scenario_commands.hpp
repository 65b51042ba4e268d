#pragma once

// The test host's commands outside the tables: an echo of every kind and what the window
// scenarios need to look into the host and to report back.

#include "router/router.hpp"

namespace velmar_lib {

void register_test_commands(Registry& reg);

}  // namespace velmar_lib
