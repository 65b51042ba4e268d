#include "data/db_path.hpp"
#include "data/last_server.hpp"
#include "data/local.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "server/server_commands.hpp"
#include "server/sessions.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

using velmar_core::model::UserInfo;
using NoRestore = std::optional<Restored>;

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(path, ec));
}

Result<NoRestore> restore_local(AppState& state, const std::filesystem::path& dir) {
    VTRY_ASSIGN(std::filesystem::path lock_folder, lock_dir(true));
    if (!lock::is_set(lock_folder)) return NoRestore();
    if (!file_exists(dir / "notes-local.db")) return NoRestore();
    VTRY_ASSIGN(SharedSession session, open_local_session(state));
    VTRY_ASSIGN(std::optional<UserInfo> user, session->resume_offline());
    if (!user) return NoRestore();
    state.session.set(CurrentSession{session, "local"});
    return NoRestore(Restored{*user, "local", false});
}

// GET /api/users/@me with the restored refresh token, then the database's owner checked.
Result<UserInfo> confirm_user(const SharedSession& session) {
    using velmar_core::api::Method;
    VTRY_ASSIGN(velmar_core::api::Response response,
                session->api().call(Method::Get, "/users/@me"));
    VTRY_ASSIGN(velmar_core::api::Json body, response.into_result());
    VTRY_ASSIGN(UserInfo user, velmar_core::api::parse_user(body));
    VTRY(session->adopt(user));
    return user;
}

// Only the server's own refusal of the token, or its word that the token is another account's,
// forgets the token.
bool is_refused(const Error& failure) {
    return failure.is_refusal() || failure.kind() == velmar_core::error::Kind::WrongAccount;
}

}  // namespace

Result<std::optional<Restored>> restore_session(AppState& state) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    Result<std::string> saved_text = read_last_server(dir);
    if (!saved_text.ok()) return NoRestore();
    std::string saved = std::move(saved_text).value();
    if (saved == "local") return restore_local(state, dir);
    if (saved.find('|') == std::string::npos) {
        VTRY_ASSIGN(std::optional<std::string> adopted, adopt_legacy(state, saved));
        if (!adopted) return NoRestore();
        saved = std::move(*adopted);
    }
    std::string server = scope_url(saved);
    VTRY_ASSIGN(SharedSession session, open_session(state, saved));
    std::optional<std::string> token = tokens::load(dir, saved);
    if (!token) return NoRestore();
    remember_in_keychain(saved, *token);
    session->api().restore_refresh_token(*token);

    Result<UserInfo> confirmed = confirm_user(session);
    if (confirmed.ok()) {
        VTRY(finish_login(state, session, saved));
        return NoRestore(Restored{confirmed.value(), server, false});
    }
    if (is_refused(confirmed.error())) {
        forget_token(dir, saved);
        if (confirmed.error().kind() == velmar_core::error::Kind::WrongAccount) return NoRestore();
        // The server ended the session: the card is offered again with the address and the login.
        Result<std::optional<UserInfo>> known = session->cached_user();
        UserInfo user = known.ok() && *known ? **known : UserInfo{};
        return NoRestore(Restored{std::move(user), server, false, true});
    }
    // No verdict on the token (a gateway's 502, a dropped connection, a portal's page): the
    // notes open offline and the token stays for the syncs that follow.
    VTRY_ASSIGN(std::optional<UserInfo> user, session->resume_offline());
    if (!user) return NoRestore();
    state.session.set(CurrentSession{session, saved});
    return NoRestore(Restored{*user, server, true});
}

}  // namespace velmar_lib
