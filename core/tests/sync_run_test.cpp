#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "support/sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using velmar_core::error::Kind;
using velmar_core::model::NewNode;
using velmar_test::count_requests;
using velmar_test::Failure;
using velmar_test::must;
using velmar_test::sync_ok;
using velmar_test::SyncEnv;
namespace role = velmar_core::model::role;

TEST(SyncGate, SecondRunWhileOneIsUnderWayFailsAtOnce) {
    SyncEnv env;
    env.server.fail_next("/api/nodes/user/" + env.user_id, 1, Failure::held());
    auto first = std::async(std::launch::async, [&] { return env.session().sync(); });
    EXPECT_TRUE(env.server.wait_until_held());

    auto second = env.session().sync();
    env.server.release_held();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), Kind::SyncRunning);
    EXPECT_EQ(second.error().to_string(), "a sync is already running");
    auto done = first.get();
    EXPECT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(env.session().sync().ok());
}

TEST(SyncGate, FailedRunGivesThePermitBack) {
    SyncEnv env;
    env.server.fail_next("/api/nodes/user/" + env.user_id, 1, Failure::with_status(500, "down"));
    auto failed = env.session().sync();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(), "server returned 500: down");
    EXPECT_FALSE(must(env.db().get_state("last_sync_at")));
    EXPECT_TRUE(env.session().sync().ok());
    EXPECT_TRUE(must(env.db().get_state("last_sync_at")));
}

TEST(SyncGate, SignedOutSessionIsRefused) {
    SyncEnv env;
    env.session().logout();
    auto run = env.session().sync();
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().to_string(), "not signed in");
}

TEST(SyncRun, ExpiredAccessTokenIsRefreshedInTheMiddleOfARun) {
    SyncEnv env;
    must(env.db().create_node(velmar_test::new_node("A", role::document, std::nullopt, "a")));
    env.server.expire_access_tokens();
    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pushed_created, 1u);
    EXPECT_EQ(count_requests(env.server, "POST", "/api/auth/refresh"), 1u);

    // With the refresh refused too, the run ends with the 401 and keeps the node pending.
    must(env.db().create_node(velmar_test::new_node("B", role::document, std::nullopt, "b")));
    env.server.expire_access_tokens();
    env.server.revoke_refresh_tokens();
    auto refused = sync_ok(env.session());
    ASSERT_TRUE(refused.stopped_by) << refused.to_json_text();
    EXPECT_NE(refused.stopped_by->find("server returned 401"), std::string::npos);
    EXPECT_EQ(refused.pushed_created, 0u);
    EXPECT_TRUE(refused.errors.empty()) << refused.to_json_text();
    EXPECT_EQ(must(env.db().count_waiting()).others, 1);
}

// The session ends while a run is under way (the refresh token revoked): the run stops at the
// first refusal instead of sending every request left, and its report tells what went through
// before, with no node blamed for the refusal.
TEST(SyncRun, ASessionRefusedMidRunEndsItAtOnceAndTellsWhatWasDone) {
    struct Case {
        const char* where;
        bool in_pull;  // the refusal meets the notes being read, or the creates being sent
    };
    for (const Case& c : {Case{"pull", true}, Case{"creates", false}}) {
        SCOPED_TRACE(c.where);
        SyncEnv env;
        constexpr int kNotes = 120;
        for (int i = 0; i < kNotes; ++i) {
            std::string name = "N" + std::to_string(i);
            if (c.in_pull)
                env.seed(role::document, name, std::nullopt, "text");
            else
                must(env.db().create_node(
                    velmar_test::new_node(name, role::document, std::nullopt, "text")));
        }
        must(env.db().create_node(velmar_test::new_node("Here", role::document)));
        // The first create, or the list of shared nodes, is carried out and its answer held
        // while the session ends.
        if (c.in_pull)
            env.server.fail_next("/api/nodes/shared/" + env.user_id, 1, Failure::held_answer());
        else
            env.server.fail_next("/api/nodes", 1, Failure::held_answer(), "POST");
        auto run = std::async(std::launch::async, [&] { return env.session().sync(); });
        ASSERT_TRUE(env.server.wait_until_held());
        env.server.expire_access_tokens();
        env.server.revoke_refresh_tokens();
        env.server.clear_requests();
        env.server.release_held();
        auto outcome = run.get();
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        const auto& report = *outcome;
        ASSERT_TRUE(report.stopped_by) << report.to_json_text();
        EXPECT_NE(report.stopped_by->find("server returned 401"), std::string::npos);
        EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
        EXPECT_EQ(report.pushed_created, 1u);
        EXPECT_EQ(report.pulled_new, 0u);
        // The few requests already on their way, and a refresh for each: nothing after them.
        EXPECT_LE(env.server.requests().size(), 12u);
        EXPECT_FALSE(must(env.db().get_state("last_sync_at")));
    }
}

TEST(SyncRun, DroppedConnectionEndsTheRunAndTheNextOneFinishes) {
    SyncEnv env;
    std::string seeded = env.seed(role::document, "Seeded", std::nullopt, "s");
    sync_ok(env.session());
    must(env.db().create_node(velmar_test::new_node("New", role::document, std::nullopt, "n")));
    must(env.db().rewrite_note(seeded, std::string("edited"), std::nullopt));
    auto last_sync = must(env.db().get_state("last_sync_at"));
    std::string user_list = "/api/nodes/user/" + env.user_id;
    // The pushes go through; the connection drops in the middle of the pull's own list.
    env.server.fail_next(user_list, 1, Failure::drop_mid_body());

    auto broken = env.session().sync();
    ASSERT_FALSE(broken.ok()) << broken->to_json_text();
    EXPECT_EQ(must(env.db().count_waiting()).others, 0);  // the create stays done
    EXPECT_FALSE(env.local(seeded).dirty);
    EXPECT_EQ(env.on_server(seeded).content, "edited");
    EXPECT_EQ(must(env.db().get_state("last_sync_at")), last_sync);

    // Changed on the server meanwhile: the next run takes it in.
    velmar_core::model::Node there = env.on_server(seeded);
    there.content = "changed there";
    there.updated_timestamp = 0;
    env.server.add_node(there);
    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pulled_updated, 1u);
    EXPECT_EQ(env.local(seeded).node.content, "changed there");
    EXPECT_EQ(env.server.nodes().size(), 2u);
}

TEST(SyncRun, NetworkFailureWhilePushingEndsTheRun) {
    SyncEnv env({}, velmar_test::loopback_settings(2s));
    auto a =
        must(env.db().create_node(velmar_test::new_node("A", role::document, std::nullopt, "a")));
    env.server.fail_next("/api/nodes", 1, Failure::held());  // until the test ends

    auto broken = env.session().sync();
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().is_network()) << broken.error();
    EXPECT_FALSE(must(env.db().get_state("last_sync_at")));
    EXPECT_TRUE(must(env.db().get(a.node.id)));
}

TEST(SyncRun, ACutAnswerToACreateIsToldAndTheNodeIsNotMadeTwice) {
    SyncEnv env;
    must(env.db().create_node(velmar_test::new_node("Once", role::document, std::nullopt, "t")));
    env.server.fail_next("/api/nodes", 1, Failure::drop_mid_body());

    auto first = sync_ok(env.session());
    // The server made the node but its answer was cut: the run says so, and its pull takes the
    // server's node as the row that waited, which goes up again as an edit.
    EXPECT_EQ(first.errors.size(), 1u);
    EXPECT_EQ(must(env.db().count_waiting()).others, 0);
    EXPECT_EQ(must(env.db().pending_updates()).size(), 1u);
    auto second = sync_ok(env.session());
    EXPECT_EQ(second.pushed_created, 0u);
    EXPECT_EQ(second.pushed_updated, 1u);
    EXPECT_EQ(must(env.db().count_waiting()).others, 0);
    EXPECT_EQ(env.server.nodes().size(), 1u);
}

// Runs, the user's edits and other calls on the same client at once: under ThreadSanitizer this
// is the test that shows the run shares nothing unguarded; everywhere it shows no edit is lost.
TEST(SyncRun, EditsAndCallsOnOtherThreadsDuringRunsLoseNothing) {
    SyncEnv env;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(env.seed(role::document, "N" + std::to_string(i), std::nullopt, "v0"));
    sync_ok(env.session());
    env.server.expire_access_tokens();  // both threads meet a 401 and refresh

    std::map<std::string, std::string> last;  // the editor's last text per note
    std::atomic<int> unexpected{0};
    std::thread editor([&] {
        for (int i = 0; i < 24; ++i) {
            const std::string& id = ids[i % ids.size()];
            std::string text = "edit " + std::to_string(i);
            unexpected += !env.db().rewrite_note(id, text, std::nullopt).ok();
            last[id] = text;
            if (i % 8 == 0)
                unexpected += !env.db()
                                   .create_node(velmar_test::new_node("New " + std::to_string(i),
                                                                      role::document))
                                   .ok();
            unexpected += !env.session().api().get_node(ids[0]).ok();
            unexpected += !env.session().user().has_value();
            auto run = env.session().sync();  // refused while the other thread's run is under way
            unexpected += !run.ok() && run.error().kind() != Kind::SyncRunning;
        }
    });
    for (int i = 0; i < 3; ++i) {
        auto run = env.session().sync();
        EXPECT_TRUE(run.ok() || run.error().kind() == Kind::SyncRunning) << run.error();
    }
    editor.join();
    EXPECT_EQ(unexpected.load(), 0);

    sync_ok(env.session());
    for (const auto& [id, text] : last) {
        EXPECT_EQ(env.on_server(id).content, text);
        EXPECT_FALSE(env.local(id).dirty);
    }
    EXPECT_EQ(must(env.db().count_waiting()).others, 0);
    EXPECT_EQ(env.server.nodes().size(), ids.size() + 3);
}

}  // namespace
