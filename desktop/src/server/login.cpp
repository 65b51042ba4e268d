#include "server/server_commands.hpp"
#include "server/sessions.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

Result<LoginResult> login(AppState& state, std::string_view server_url, std::string_view username,
                          std::string_view password) {
    std::string server = normalize_url(server_url);
    VTRY(adopt_legacy(state, server));
    std::string account = scope(server, username);
    VTRY_ASSIGN(SharedSession session, open_session(state, account));
    // The server gets the name as typed; only the scope folds it.
    VTRY_ASSIGN(velmar_core::api::LoginOutcome outcome, session->login(username, password));
    if (const auto* two_factor = outcome.two_factor()) {
        state.pending_login.set(PendingLogin{session, account});
        return LoginResult{LoginResult::TwoFactor{two_factor->pre_auth_token, two_factor->user_id}};
    }
    VTRY(finish_login(state, session, account));
    return LoginResult{LoginResult::Ok{outcome.user()->user}};
}

Result<velmar_core::model::UserInfo> verify_2fa(AppState& state, std::string_view pre_auth_token,
                                                std::string_view code) {
    // A copy: a wrong code leaves the sign-in waiting for the next one.
    std::optional<PendingLogin> pending = state.pending_login.get();
    if (!pending) return Error::message("no login in progress");
    VTRY_ASSIGN(velmar_core::model::UserInfo user,
                pending->session->verify_2fa(pre_auth_token, code));
    (void)state.pending_login.take();
    VTRY(finish_login(state, pending->session, pending->scope));
    return user;
}

}  // namespace velmar_lib
