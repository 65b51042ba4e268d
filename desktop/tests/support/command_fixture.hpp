#pragma once

// The router as the window drives it, without the window: every command registered, a local
// storage session on a real SQLCipher database, answers awaited in the test's thread.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "base/state.hpp"
#include "router/commands.hpp"
#include "router/router.hpp"
#include "support/quiet_shell.hpp"
#include "support/temp_dir.hpp"

namespace velmar_lib::testing {

class CommandFixture : public ::testing::Test {
protected:
    CommandFixture() : router_(state_, shell_) { register_all_commands(router_.registry()); }

    // Opens the local storage with its first user and makes it current.
    void sign_in() {
        auto opened = velmar_core::session::Session::open_local(dir_ / "local.db", std::nullopt);
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        session_ = opened.value();
        auto user = session_->create_local_user("Tester");
        ASSERT_TRUE(user.ok()) << user.error().to_string();
        state_.session.set(velmar_lib::CurrentSession{session_, "local"});
    }

    Outcome call(Call call) {
        std::promise<Outcome> answer;
        std::future<Outcome> done = answer.get_future();
        router_.dispatch(std::move(call),
                         [&answer](Outcome outcome) { answer.set_value(std::move(outcome)); });
        return done.get();
    }
    Outcome call(std::string name, const nlohmann::json& body = nlohmann::json::object()) {
        return call(Call{std::move(name), false, body.dump(), {}});
    }
    Outcome call_raw(std::string name, std::string bytes, args::Headers headers = {}) {
        return call(Call{std::move(name), true, std::move(bytes), std::move(headers)});
    }

    // The JSON answer's text as it goes to the page; a failure or another answer fails the test.
    static std::string json_text_of(const Outcome& outcome) {
        if (const auto* failure = std::get_if<Failure>(&outcome)) {
            ADD_FAILURE() << "failed: " << failure->text;
            return "null";
        }
        const auto* json = std::get_if<JsonAnswer>(&std::get<Reply>(outcome));
        if (json == nullptr) ADD_FAILURE() << "not a JSON answer";
        return json ? json->text() : "null";
    }
    // The JSON answer as a value.
    static nlohmann::json json_of(const Outcome& outcome) {
        return nlohmann::json::parse(json_text_of(outcome));
    }
    static std::string bytes_of(const Outcome& outcome) {
        if (const auto* failure = std::get_if<Failure>(&outcome)) {
            ADD_FAILURE() << "failed: " << failure->text;
            return "";
        }
        const auto* bytes = std::get_if<Bytes>(&std::get<Reply>(outcome));
        if (bytes == nullptr) ADD_FAILURE() << "not a byte answer";
        return bytes ? *bytes : "";
    }
    // The failure's text; "" (and a failed test) when the call succeeded.
    static std::string failure_of(const Outcome& outcome) {
        if (const auto* failure = std::get_if<Failure>(&outcome)) return failure->text;
        ADD_FAILURE() << "succeeded";
        return "";
    }

    const velmar_core::db::Db& db() const { return session_->db(); }

    velmar_test::TempDir dir_;
    AppState state_;
    velmar_test::QuietShell shell_;  // answers are awaited through futures
    Router router_;
    SharedSession session_;
};

}  // namespace velmar_lib::testing
