#include "server/sessions.hpp"

#include <mutex>

#include "data/data.hpp"
#include "data/db_path.hpp"
#include "data/last_server.hpp"
#include "data/scope_files.hpp"
#include "data/tokens.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// Held across the check and the save after a sync, and across a sign-out's deletion.
std::mutex token_turns;

std::mutex client_settings_mutex;
std::optional<velmar_core::api::TestSettings> client_settings;

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(path, ec));
}

void rename_ignoring_failure(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ignored;
    std::filesystem::rename(from, to, ignored);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void move_companions(const std::filesystem::path& former, const std::filesystem::path& target) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".restore"}) {
        std::filesystem::path from = former, to = target;
        from += suffix;
        to += suffix;
        rename_ignoring_failure(from, to);
    }
}

void move_backups(const std::filesystem::path& dir, const std::filesystem::path& former,
                  const std::filesystem::path& target) {
    std::string former_stem = data::stem(former), target_stem = data::stem(target);
    for (const data::BackupInfo& backup : data::list(dir, former)) {
        std::filesystem::path from(backup.path);
        rename_ignoring_failure(
            from, from.parent_path() / replace_all(backup.name, former_stem, target_stem));
    }
}

void move_token(const std::filesystem::path& dir, std::string_view former_key,
                std::string_view target_key) {
    std::optional<std::string> token = tokens::load(dir, former_key);
    if (!token) return;
    (void)tokens::save(dir, target_key, *token);
    tokens::remove(dir, former_key);
}

// A name and password typed into the address ("http://bob:secret@host") would end up in file
// names, the token vault's keys and last_server.txt; the sign-in sends them in its body anyway.
std::string without_user_info(std::string address) {
    std::size_t start = address.find("://");
    if (start == std::string::npos) return address;
    start += 3;
    std::size_t end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    std::size_t at = address.rfind('@', end - 1);
    if (at == std::string::npos || at < start) return address;
    address.erase(start, at + 1 - start);
    return address;
}

}  // namespace

void set_client_settings_for_tests(std::optional<velmar_core::api::TestSettings> settings) {
    std::lock_guard lock(client_settings_mutex);
    client_settings = std::move(settings);
}

std::optional<velmar_core::api::TestSettings> client_settings_for_tests() {
    std::lock_guard lock(client_settings_mutex);
    return client_settings;
}

std::string normalize_url(std::string_view typed) {
    std::string_view address = velmar_core::text::trim(typed);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    if (address.starts_with("http://") || address.starts_with("https://"))
        return without_user_info(std::string(address));
    return without_user_info("https://" + std::string(address));
}

std::string scope(std::string_view server, std::string_view username) {
    return std::string(server) + "|" + velmar_core::text::lower(velmar_core::text::trim(username));
}

std::string scope_url(std::string_view scope) {
    return std::string(scope.substr(0, scope.find('|')));
}

Result<SharedSession> open_session(AppState& state, std::string_view scope) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::string server = scope_url(scope);
    std::filesystem::path db = db_path::db_path(dir, scope);
    VTRY_ASSIGN(std::optional<std::string> key,
                data::prepare(dir, db, data::open_in(state.session.get().session, db)));
    std::optional<velmar_core::api::TestSettings> settings = client_settings_for_tests();
    using velmar_core::session::Session;
    VTRY_ASSIGN(SharedSession session, settings ? Session::open_with(server, db, key, *settings)
                                                : Session::open_with(server, db, key));
    state.db_key.set(std::move(key));
    return session;
}

Result<velmar_core::api::ApiClient> server_client(std::string_view server) {
    using velmar_core::api::ApiClient;
    std::optional<velmar_core::api::TestSettings> settings = client_settings_for_tests();
    return settings ? ApiClient::create(server, *settings) : ApiClient::create(server);
}

Result<SharedSession> open_signed_in(AppState& state, std::string_view scope,
                                     const velmar_core::api::ApiClient& signed_in,
                                     const velmar_core::model::UserInfo& user) {
    VTRY_ASSIGN(SharedSession session, open_session(state, scope));
    session->api().take_tokens_of(signed_in);
    VTRY(session->adopt(user));
    return session;
}

velmar_core::Status finish_login(AppState& state, const SharedSession& session,
                                 std::string_view scope) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    save_refresh_token(dir, scope, *session);
    VTRY_ASSIGN(dir, data_dir());
    VTRY(session->db().set_state(scope_files::kScopeState, scope));
    VTRY(write_last_server(dir, scope));
    state.session.set(CurrentSession{session, std::string(scope)});
    return {};
}

Result<std::optional<std::string>> adopt_legacy(AppState& state, std::string_view server) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::filesystem::path former = db_path::db_path(dir, server);
    if (!file_exists(former)) return std::optional<std::string>();
    std::optional<velmar_core::model::UserInfo> user;
    {
        VTRY_ASSIGN(SharedSession session, open_session(state, server));
        VTRY_ASSIGN(user, session->cached_user());
    }
    if (!user) return std::optional<std::string>();
    std::string adopted = scope(server, user->username);
    std::filesystem::path target = db_path::db_path(dir, adopted);
    if (file_exists(target)) return std::optional<std::string>(adopted);
    move_companions(former, target);
    move_backups(dir, former, target);
    move_token(dir, server, adopted);
    return std::optional<std::string>(adopted);
}

}  // namespace velmar_lib

namespace velmar_lib {

void save_token_if_current(const AppState& state, const SharedSession& session,
                           const std::filesystem::path& dir) {
    std::lock_guard turn(token_turns);
    CurrentSession slot = state.session.get();
    if (slot.session != session) return;
    save_refresh_token(dir, slot.scope, *session);
}

void forget_token(const std::filesystem::path& dir, std::string_view scope) {
    std::lock_guard turn(token_turns);
    tokens::remove(dir, scope);
    clear_in_keychain();
}

}  // namespace velmar_lib
