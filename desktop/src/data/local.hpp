#pragma once

// The local storage: "notes-local.db" in the data folder, bound to the one user "local" and
// guarded by the lock of "local-profile". The commands local_info, create_local, open_local and
// wipe_local, and the opening they share.

#include <optional>
#include <string_view>

#include "base/records.hpp"
#include "base/state.hpp"

namespace velmar_lib {

// Prepares "notes-local.db" (staged restore, encryption), opens it and records its key in db_key.
// The session is not made current.
velmar_core::Result<SharedSession> open_local_session(AppState& state);

// None when there is no local storage or it remembers no user.
velmar_core::Result<std::optional<LocalInfo>> local_info(AppState& state);
velmar_core::Result<Restored> create_local(AppState& state, std::string_view name);
velmar_core::Result<Restored> open_local(AppState& state);
// Ends the local session when it is current and deletes the database with its journals, the
// local lock and a "last_server.txt" naming the local storage.
velmar_core::Status wipe_local(AppState& state);

}  // namespace velmar_lib
