/*
 * Gives each test of the server-account commands its own surroundings and short ways to look into
 * them. The constructor points the process at a temporary folder and the client at the test server
 * before a command can run; the destructor withdraws the client settings. The lookups join the
 * server's address and a user name into an account scope, which then selects the database or the
 * saved token. Events are kept as text under a mutex and parsed when a test reads them.
 */
#include "support/server_fixture.hpp"

#include <cstdlib>

#include "data/db_path.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "server/server_commands.hpp"
#include "server/sessions.hpp"
#include "support/totp.hpp"

namespace velmar_test {

// The returned function holds a bare pointer to this log, so the log must outlive whatever keeps
// the sink.
velmar_lib::EventSink EventLog::sink() {
    return [this](std::string event, velmar_lib::JsonAnswer payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::move(event), std::move(payload).text());
    };
}

std::vector<std::pair<std::string, nlohmann::json>> EventLog::events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, nlohmann::json>> parsed;
    // A payload that is not valid JSON throws here, in the reading test, and not in the command
    // that sent it.
    for (const auto& [event, text] : events_)
        parsed.emplace_back(event, nlohmann::json::parse(text));
    return parsed;
}

std::vector<std::pair<std::string, std::string>> EventLog::texts() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t EventLog::count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [event, payload] : events_) n += event == name;
    return n;
}

ServerTest::ServerTest() {
    // Both variables apply to the whole process and stay set after the test; the next fixture
    // overwrites the folder with its own.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    setenv("VELMAR_TOKEN_FILE", "1", 1);
    velmar_lib::set_client_settings_for_tests(server.client_settings(std::chrono::seconds(20)));
    velmar_lib::clear_in_keychain();
    dir = must(velmar_lib::data_dir());
}

ServerTest::~ServerTest() { velmar_lib::set_client_settings_for_tests(std::nullopt); }

std::string ServerTest::add_user(const std::string& name, const std::string& password,
                                 bool two_factor) {
    FakeUser user;
    user.username = name;
    user.password = password;
    user.totp_enabled = two_factor;
    return server.add_user(user);
}

std::string ServerTest::code_of(const std::string& user_id) const {
    // The id must belong to a user of the test server: the lookup's result is dereferenced without
    // a check.
    return velmar_test::totp_now(server.user(user_id)->totp_secret);
}

std::string ServerTest::wrong_code_of(const std::string& user_id) const {
    return velmar_test::totp_wrong(server.user(user_id)->totp_secret);
}

std::string ServerTest::account(const std::string& name) const {
    return velmar_lib::scope(url(), name);
}

std::filesystem::path ServerTest::db_of(const std::string& name) const {
    return velmar_lib::db_path::db_path(dir, account(name));
}

std::string ServerTest::saved_token(const std::string& name) const {
    return velmar_lib::tokens::load(dir, account(name)).value_or("");
}

std::string ServerTest::last_server() const { return read_file(dir / "last_server.txt"); }

void ServerTest::sign_in(const std::string& name, const std::string& password) {
    velmar_lib::LoginResult result = must(velmar_lib::login(state, url(), name, password));
    // A failed ASSERT leaves only this helper, so the calling test runs on with nobody signed in
    // unless it checks for a fatal failure itself.
    ASSERT_TRUE(std::holds_alternative<velmar_lib::LoginResult::Ok>(result.outcome));
}

void ServerTest::seed_database(const std::filesystem::path& db, const std::string& server_address,
                               const std::string& user_id, const std::string& username) {
    auto session = must(velmar_core::session::Session::open_with(server_address, db, std::nullopt));
    must(session->adopt({user_id, username}));
}

void ServerTest::set_server_pin() { must(velmar_lib::lock::set_pin(dir, "123456")); }

}  // namespace velmar_test
