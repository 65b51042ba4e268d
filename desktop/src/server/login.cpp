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
    // The server first: a refused password must not leave an empty database of the account.
    VTRY_ASSIGN(velmar_core::api::ApiClient client, server_client(server));
    // The server gets the name as typed; only the scope folds it.
    VTRY_ASSIGN(velmar_core::api::LoginOutcome outcome, client.login(username, password));
    if (const auto* two_factor = outcome.two_factor()) {
        auto waiting = std::make_shared<const velmar_core::api::ApiClient>(std::move(client));
        state.pending_login.set(PendingLogin{std::move(waiting), account});
        return LoginResult{LoginResult::TwoFactor{two_factor->pre_auth_token, two_factor->user_id}};
    }
    const velmar_core::model::UserInfo& user = outcome.user()->user;
    VTRY_ASSIGN(SharedSession session, open_signed_in(state, account, client, user));
    VTRY(finish_login(state, session, account));
    return LoginResult{LoginResult::Ok{user}};
}

Result<velmar_core::model::UserInfo> verify_2fa(AppState& state, std::string_view pre_auth_token,
                                                std::string_view code) {
    // A copy: a wrong code leaves the sign-in waiting for the next one.
    std::optional<PendingLogin> pending = state.pending_login.get();
    if (!pending) return Error::message("no login in progress");
    VTRY_ASSIGN(velmar_core::model::UserInfo user,
                pending->client->verify_2fa(pre_auth_token, code));
    VTRY_ASSIGN(SharedSession session,
                open_signed_in(state, pending->scope, *pending->client, user));
    (void)state.pending_login.take();
    VTRY(finish_login(state, session, pending->scope));
    return user;
}

}  // namespace velmar_lib
