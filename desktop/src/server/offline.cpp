/*
 * Finds and opens the notes an account already has on this computer, and signs the current session
 * out. Both openers build the account's scope from address and name and look for its database file
 * before opening a session on it. open_offline then makes that session current, and logout takes
 * it away again together with its saved token.
 */
#include "data/db_path.hpp"
#include "data/last_server.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "server/server_commands.hpp"
#include "server/sessions.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

using velmar_core::model::UserInfo;

constexpr const char* kNoNotesHere = "there are no notes of this server on this computer";

// The error_code form keeps a failing file system from throwing; a missing path gives false.
bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(path, ec));
}

}  // namespace

Result<std::optional<std::string>> offline_user(AppState& state, std::string_view server_url,
                                                std::string_view username) {
    using Name = std::optional<std::string>;
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::string server = normalize_url(server_url);
    // A blank name, such as two spaces, is answered with none before any account is looked up.
    if (velmar_core::text::trim(username).empty()) return Name();
    VTRY(adopt_legacy(state, server));
    std::string account = scope(server, username);
    if (!file_exists(db_path::db_path(dir, account))) return Name();
    VTRY_ASSIGN(SharedSession session, open_session(state, account));
    VTRY_ASSIGN(std::optional<UserInfo> user, session->cached_user());
    if (!user) return Name();
    // The stored spelling, which can differ from the typed one because scope() folds the name.
    return Name(user->username);
}

Result<Restored> open_offline(AppState& state, std::string_view server_url,
                              std::string_view username) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::string server = normalize_url(server_url);
    VTRY(adopt_legacy(state, server));
    std::string account = scope(server, username);
    // Tested before the file, so without a PIN the answer is the same whether or not notes exist.
    if (!lock::is_set(dir))
        return Error::message("a PIN is required to open the notes without the server");
    if (!file_exists(db_path::db_path(dir, account))) return Error::message(kNoNotesHere);
    VTRY_ASSIGN(SharedSession session, open_session(state, account));
    VTRY_ASSIGN(std::optional<UserInfo> user, session->resume_offline());
    if (!user) return Error::message(kNoNotesHere);
    // A missing token is no error: the notes open without it.
    if (std::optional<std::string> token = tokens::load(dir, account)) {
        session->api().restore_refresh_token(*token);
        remember_in_keychain(account, *token);
    }
    // Written before the session becomes current, so a failure here leaves the previous one in
    // place.
    VTRY(write_last_server(dir, account));
    state.session.set(CurrentSession{session, account});
    return Restored{*user, server, true};
}

velmar_core::Status logout(AppState& state) {
    clear_in_keychain();
    // The slot is emptied first; whatever fails later, the session is no longer current.
    CurrentSession slot = state.session.take();
    if (!slot.session) return {};
    // A failure is held back, not returned at once, so a server session is still signed out below
    // before the error is reported.
    Result<std::filesystem::path> dir = data_dir();
    if (slot.session->is_local()) {
        if (!dir.ok()) return std::move(dir).error();
        std::error_code ignored;
        // Removal is best effort: a file that is already gone does not fail the sign-out.
        std::filesystem::remove(dir.value() / "last_server.txt", ignored);
    } else if (dir.ok()) {
        // Deleted here, not only by the server's refusal at the next start: a sign-out that
        // never reaches the server would otherwise leave a live credential that restores the
        // account.
        forget_token(dir.value(), slot.scope);
    }
    slot.session->logout();
    if (!dir.ok()) return std::move(dir).error();
    return {};
}

}  // namespace velmar_lib
