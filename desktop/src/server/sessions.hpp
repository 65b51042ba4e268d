#pragma once

// Server accounts on this computer: the canonical server address, the scope that names one
// account (server address, "|", user name), opening a scope's database as a session, completing
// a sign-in, and adopting a database of the former naming (one per server address).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "velmar_core/api.hpp"

namespace velmar_lib {

// Trimmed, every trailing "/" removed, "https://" put in front unless it starts with exactly
// "http://" or "https://".
std::string normalize_url(std::string_view typed);
// The server address as it is, "|", the user name trimmed and fully lower-cased.
std::string scope(std::string_view server, std::string_view username);
// The text before the first "|", or the whole text.
std::string scope_url(std::string_view scope);

// Opens (or creates) the scope's database as a session of its server and records the
// database's key in the state, also when the caller only reads from the session.
velmar_core::Result<SharedSession> open_session(AppState& state, std::string_view scope);

// A client of the server alone, with the test settings when a test set them: a sign-in is made
// with it before any database of the account is opened.
velmar_core::Result<velmar_core::api::ApiClient> server_client(std::string_view server);
// After the server accepted `user` on `signed_in`: the scope's database opened (made on the
// first sign-in), the tokens handed over and the user adopted.
velmar_core::Result<SharedSession> open_signed_in(AppState& state, std::string_view scope,
                                                  const velmar_core::api::ApiClient& signed_in,
                                                  const velmar_core::model::UserInfo& user);

// The refresh token saved under the scope, the scope recorded in the database and written to
// "last_server.txt", then the session made current.
velmar_core::Status finish_login(AppState& state, const SharedSession& session,
                                 std::string_view scope);

// Moves a database of the former naming, its companions, backups and refresh token to the
// current naming. The account's scope when a former database with a known user was found.
velmar_core::Result<std::optional<std::string>> adopt_legacy(AppState& state,
                                                             std::string_view server);

// Saving a token after a sync and deleting a signed-out account's token take turns: the token
// is saved, under the scope of the current slot, only while `session` is still the current one.
void save_token_if_current(const AppState& state, const SharedSession& session,
                           const std::filesystem::path& dir);
// Deletes the token saved under the scope and forgets the last written pair.
void forget_token(const std::filesystem::path& dir, std::string_view scope);

// Tests only: the client settings of every session opened from now on (none: the defaults).
void set_client_settings_for_tests(std::optional<velmar_core::api::TestSettings> settings);
std::optional<velmar_core::api::TestSettings> client_settings_for_tests();

}  // namespace velmar_lib
