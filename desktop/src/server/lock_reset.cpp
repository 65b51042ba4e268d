#include "data/last_server.hpp"
#include "data/lock.hpp"
#include "server/server_commands.hpp"
#include "server/sessions.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

constexpr std::string_view kTouchIdReason = "Разблокировать Velmar";

}  // namespace

velmar_core::Status lock_reset(AppState& state, std::string_view password, std::string_view pin) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    VTRY_ASSIGN(SharedSession session, current(state));
    std::optional<velmar_core::model::UserInfo> user = session->user();
    if (!user) return Error::not_signed_in();
    session.reset();
    VTRY_ASSIGN(std::string saved, read_last_server(dir));
    {
        // A client of its own: nothing of the current session is touched.
        VTRY_ASSIGN(velmar_core::api::ApiClient client, server_client(scope_url(saved)));
        // Both answers confirm the password; a second factor is never asked for.
        VTRY(client.login(user->username, password));
        client.logout();
    }
    VTRY_ASSIGN(dir, data_dir());
    auto held = lock::hold(dir);
    return lock::set_pin_held(dir, pin);
}

Result<bool> lock_biometric() { return lock::biometric_prompt(kTouchIdReason); }

}  // namespace velmar_lib
