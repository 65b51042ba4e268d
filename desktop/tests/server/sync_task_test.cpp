#include "server/sync_task.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "data/local.hpp"
#include "data/tokens.hpp"
#include "server/server_commands.hpp"
#include "server/sessions.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velmar_lib;
using velmar_test::error_text;
using velmar_test::Failure;
using velmar_test::must;

// Waits up to `limit` for `done`; generous for a loaded machine.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SyncNowTest : public velmar_test::ServerTest {
protected:
    std::string anna_id;
    void SetUp() override {
        anna_id = add_user("anna", "secret");
        sign_in("anna", "secret");
    }
    std::string list_path(const std::string& user_id) const { return "/api/nodes/user/" + user_id; }
    // Holds the next sync of the user in the server until the test calls release_held().
    void hold_next_sync(const std::string& user_id) {
        server.fail_next(list_path(user_id), 1, Failure::held(), "GET");
    }
};

TEST_F(SyncNowTest, PausedAnswersBeforeLookingForASession) {
    state.session.set({});
    state.sync_paused = true;
    EXPECT_EQ(error_text(sync_now(state, log.sink())), "sync is paused");
    state.sync_paused = false;
    EXPECT_EQ(error_text(sync_now(state, log.sink())), "not signed in");
    EXPECT_TRUE(log.events().empty());
    EXPECT_FALSE(state.last_sync.get());
}

TEST_F(SyncNowTest, LocalStorageAnswersTheEmptyReportQuietly) {
    auto session = must(open_local_session(state));
    must(session->create_local_user("Лиса"));
    state.session.set({session, "local"});
    EXPECT_EQ(must(sync_now(state, log.sink())), velmar_core::sync::SyncReport{});
    EXPECT_TRUE(log.events().empty());
    EXPECT_FALSE(state.last_sync.get());
}

TEST_F(SyncNowTest, ReportGoesOutAsAnEventInItsFieldOrder) {
    auto report = must(sync_now(state, log.sink()));
    ASSERT_EQ(log.count("sync-finished"), 1u);
    EXPECT_EQ(log.texts().at(0).second, report.to_json_text());
    EXPECT_TRUE(state.last_sync.get());
}

TEST_F(SyncNowTest, NewNotesGoingUpAreCountedAndTheLastCountAlwaysArrives) {
    auto session = current(state).value();
    for (int i = 0; i < 30; ++i) {
        velmar_core::model::NewNode note;
        note.name = "note " + std::to_string(i);
        note.role = velmar_core::model::role::document;
        must(session->db().create_node(note));
    }
    must(sync_now(state, log.sink()));
    std::vector<std::string> told;
    for (const auto& [event, payload] : log.texts())
        if (event == "sync-progress") told.push_back(payload);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), R"({"sent":0,"total":30})");
    EXPECT_EQ(told.back(), R"({"sent":30,"total":30})");
    EXPECT_EQ(log.count("sync-finished"), 1u);
    EXPECT_EQ(log.texts().back().first, "sync-finished");
}

TEST_F(SyncNowTest, TwoAtOnceSendOneEvent) {
    hold_next_sync(anna_id);
    auto first = std::async(std::launch::async, [&] { return sync_now(state, log.sink()); });
    ASSERT_TRUE(server.wait_until_held());
    state.last_sync.set(std::nullopt);
    EXPECT_EQ(error_text(sync_now(state, log.sink())), "a sync is already running");
    EXPECT_TRUE(state.last_sync.get());
    server.release_held();
    EXPECT_TRUE(first.get().ok());
    EXPECT_EQ(log.count("sync-finished"), 1u);
    EXPECT_EQ(log.events().size(), 1u);
}

TEST_F(SyncNowTest, NetworkFailureSendsItsText) {
    server.stop_listening();
    auto failed = sync_now(state, log.sink());
    server.resume_listening();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_text(failed).rfind("network error: ", 0), 0u) << error_text(failed);
    ASSERT_EQ(log.count("sync-failed"), 1u);
    EXPECT_EQ(log.events().at(0).second, error_text(failed));
    EXPECT_TRUE(state.last_sync.get());
}

TEST_F(SyncNowTest, UnavailableRefreshIsNotAnExpiredSession) {
    std::string before = saved_token("anna");
    server.expire_access_tokens();
    server.fail_next("/api/auth/refresh", 1, Failure::with_status(503, "maintenance"));
    EXPECT_EQ(error_text(sync_now(state, log.sink())), "server returned 503: maintenance");
    ASSERT_EQ(log.count("sync-failed"), 1u);
    EXPECT_EQ(saved_token("anna"), before);
    EXPECT_TRUE(sync_now(state, log.sink()).ok());
}

TEST_F(SyncNowTest, RenewedTokenIsSavedUnderTheScope) {
    std::string before = saved_token("anna");
    server.expire_access_tokens();
    must(sync_now(state, log.sink()));
    std::optional<std::string> now = must(current(state))->refresh_token();
    ASSERT_TRUE(now);
    EXPECT_NE(*now, before);
    EXPECT_EQ(saved_token("anna"), *now);
}

// A sync of one account that ends after another account signed in saves nothing.
TEST_F(SyncNowTest, SyncEndingAfterAnotherSignInLeavesItsTokenAlone) {
    add_user("bob", "bobpw");
    server.expire_access_tokens();  // anna's sync renews her token
    server.fail_next("/api/auth/refresh", 1, Failure::held(), "POST");
    auto anna_sync = std::async(std::launch::async, [&] { return sync_now(state, log.sink()); });
    ASSERT_TRUE(server.wait_until_held());
    sign_in("bob", "bobpw");
    std::string bob_token = saved_token("bob");
    std::string anna_token = saved_token("anna");
    server.release_held();
    EXPECT_TRUE(anna_sync.get().ok());
    EXPECT_EQ(saved_token("bob"), bob_token);
    EXPECT_EQ(saved_token("anna"), anna_token);
    EXPECT_EQ(must(current_scoped(state)).scope, account("bob"));
}

TEST_F(SyncNowTest, SignOutDuringASyncKeepsTheTokenDeleted) {
    server.expire_access_tokens();
    server.fail_next("/api/auth/refresh", 1, Failure::held(), "POST");
    auto sync = std::async(std::launch::async, [&] { return sync_now(state, log.sink()); });
    ASSERT_TRUE(server.wait_until_held());
    must(logout(state));
    server.release_held();
    (void)sync.get();
    EXPECT_EQ(saved_token("anna"), "");
}

// Ticks of a task counted as they end: a tick that synced nothing is an event to wait for.
class TickCount {
public:
    std::function<void()> counter() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++ticks_;
            }
            changed_.notify_all();
        };
    }
    bool reached(std::size_t ticks) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return ticks_ >= ticks; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ticks_ = 0;
};

class BackgroundSyncTest : public SyncNowTest {};

TEST_F(BackgroundSyncTest, IntervalFromZeroSyncsAtTheNextTick) {
    TickCount ticks;
    BackgroundSync task(state, log.sink(), 50ms, ticks.counter());
    ASSERT_TRUE(ticks.reached(2));
    EXPECT_TRUE(log.events().empty());
    state.sync_interval_secs = 1;
    ASSERT_TRUE(eventually([&] { return log.count("sync-finished") == 1; }));
    const auto first = *state.last_sync.get();
    // The next one waits a whole interval after the first attempt, however late the ticks come.
    ASSERT_TRUE(eventually([&] { return log.count("sync-finished") == 2; }));
    EXPECT_GE(*state.last_sync.get() - first, 1s);
}

TEST_F(BackgroundSyncTest, PausedSkipsItsRounds) {
    state.sync_paused = true;
    state.sync_interval_secs = 30;
    TickCount ticks;
    {
        BackgroundSync task(state, log.sink(), 50ms, ticks.counter());
        ASSERT_TRUE(ticks.reached(2));
    }
    EXPECT_TRUE(log.events().empty());
    EXPECT_FALSE(state.last_sync.get());
}

TEST_F(BackgroundSyncTest, RunningSyncNowMakesItSendNothing) {
    hold_next_sync(anna_id);
    auto command = std::async(std::launch::async, [&] { return sync_now(state, log.sink()); });
    ASSERT_TRUE(server.wait_until_held());
    state.last_sync.set(std::nullopt);
    state.sync_interval_secs = 30;
    {
        BackgroundSync task(state, log.sink(), 50ms);
        EXPECT_TRUE(eventually([&] { return state.last_sync.get().has_value(); }));
    }
    server.release_held();
    EXPECT_TRUE(command.get().ok());
    EXPECT_EQ(log.events().size(), 1u);
}

TEST_F(BackgroundSyncTest, StopsPromptlyWhenIdle) {
    auto started = std::chrono::steady_clock::now();
    { BackgroundSync task(state, log.sink()); }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

}  // namespace
