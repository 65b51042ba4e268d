#pragma once

// The local storage: "notes-local.db" in the data folder, bound to the one user "local" and
// guarded by the lock of "local-profile". The commands local_info, create_local, open_local and
// wipe_local, and the opening they share.

#include <optional>
#include <string_view>

#include "base/records.hpp"
#include "base/state.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {

// Prepares "notes-local.db" (staged restore, encryption), opens it and records its key in db_key.
// The session is not made current.
velmar_core::Result<SharedSession> open_local_session(AppState& state);

// None when there is no local storage or it remembers no user.
velmar_core::Result<std::optional<LocalInfo>> local_info(AppState& state);
velmar_core::Result<Restored> create_local(AppState& state, std::string_view name);
velmar_core::Result<Restored> open_local(AppState& state);
// What a move of an account's notes into the local storage brought over.
struct MovedToLocal {
    velmar_core::transfer::ImportReport imported;
    // The account's files whose bytes were never on this computer: the move could not take them.
    std::uint64_t files_not_here = 0;

    std::string to_json_text() const;
};

// Copies every note, folder and file of the open server account (its unsent changes among them)
// into the local storage, which is made under `name` when there is none. The account's database
// stays as it is, and so does the current session. What an earlier move brought is skipped, so
// a second move adds only what is new. The local storage needs its PIN set, as to open it.
velmar_core::Result<MovedToLocal> move_to_local(AppState& state, std::string_view name);
// Ends the local session when it is current and deletes the database with its journals, the
// local lock and a "last_server.txt" naming the local storage.
velmar_core::Status wipe_local(AppState& state);

}  // namespace velmar_lib
