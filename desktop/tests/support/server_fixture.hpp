#pragma once

// A data folder of its own (XDG_DATA_HOME), tokens in files, the notes-server test double and a
// fresh application state for each test of the server-account commands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/state.hpp"
#include "server/sync_task.hpp"
#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"

namespace velmar_test {

// Every event a command sent, in order.
class EventLog {
public:
    velmar_lib::EventSink sink();
    std::vector<std::pair<std::string, nlohmann::json>> events() const;
    // The payloads as they were written.
    std::vector<std::pair<std::string, std::string>> texts() const;
    std::size_t count(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class ServerTest : public ::testing::Test {
protected:
    ServerTest();
    ~ServerTest() override;

    // A user of the double; with `two_factor` the sign-in asks for a second factor.
    std::string add_user(const std::string& name, const std::string& password,
                         bool two_factor = false);
    // The second factor a user's authenticator app shows now.
    std::string code_of(const std::string& user_id) const;
    // A code it certainly does not show.
    std::string wrong_code_of(const std::string& user_id) const;
    std::string url() const { return server.base_url(); }
    std::string account(const std::string& name) const;
    std::filesystem::path db_of(const std::string& name) const;
    // The token saved under the account's scope, or empty.
    std::string saved_token(const std::string& name) const;
    std::string last_server() const;
    // Signs in with the password (no second factor) and fails the test otherwise.
    void sign_in(const std::string& name, const std::string& password);
    // Seeds a database the way an earlier sign-in left it: bound to the user, nothing else.
    void seed_database(const std::filesystem::path& db, const std::string& server,
                       const std::string& user_id, const std::string& username);
    // The PIN lock of the server accounts.
    void set_server_pin();

    TempDir home;
    std::filesystem::path dir;
    FakeServer server;
    velmar_lib::AppState state;
    EventLog log;
};

}  // namespace velmar_test
