/*
 * Opens the local notes database with the key that data::prepare yields, and puts that key into
 * the state only once the session is open, so a failed step leaves state.db_key unchanged.
 */
#include "local_storage.hpp"

#include "data.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

Result<SharedSession> open_local_session(AppState& state) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::filesystem::path db = dir / "notes-local.db";
    VTRY_ASSIGN(std::optional<std::string> key, data::prepare(dir, db));
    VTRY_ASSIGN(SharedSession session, velmar_core::session::Session::open_local(db, key));
    state.db_key.set(std::move(key));
    return session;
}

}  // namespace velmar_lib
