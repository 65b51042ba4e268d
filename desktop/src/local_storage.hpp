#pragma once

// Interim stand-in for the local storage's session opener, replaced when it lands.

#include "state.hpp"

namespace velmar_lib {

velmar_core::Result<SharedSession> open_local_session(AppState& state);

}  // namespace velmar_lib
