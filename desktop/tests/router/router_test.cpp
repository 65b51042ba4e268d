#include "router/router.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/state.hpp"
#include "router/commands.hpp"
#include "shell/scenario_commands.hpp"
#include "support/quiet_shell.hpp"
#include "update/updater_commands.hpp"

namespace velmar_lib {
namespace {

TEST(CommandTable, HoldsEachNameOnceWithItsKind) {
    std::set<std::string_view> names;
    int sync = 0, data = 0, async = 0, blocking = 0;
    for (const CommandSpec& spec : COMMANDS) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_GE(spec.name.size(), 5u);
        EXPECT_LE(spec.name.size(), 25u);
        (spec.kind == Kind::Sync    ? sync
         : spec.kind == Kind::Data  ? data
         : spec.kind == Kind::Async ? async
                                    : blocking)++;
    }
    EXPECT_EQ(sync, 40);
    EXPECT_EQ(data, 28);
    EXPECT_EQ(async, 43);
    EXPECT_EQ(blocking, 4);
}

TEST(CommandTable, FindsOnlyExactNames) {
    EXPECT_NE(find_command("login"), nullptr);
    EXPECT_NE(find_command("account_logout_everywhere"), nullptr);
    EXPECT_NE(find_command("plugin:updater|download_and_install"), nullptr);
    for (std::string_view name : {"Login", "login ", " login", "logi", "", "set_sync_paused\n",
                                  "plugin:updater|", "plugin:event|listen "})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

// A main loop in the test's thread: posted tasks wait until the test runs them.
class QueuedShell : public Shell {
public:
    void emit(std::string, JsonAnswer) override {}
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_one();
    }
    void post_after(std::chrono::milliseconds, std::function<void()> task) override {
        post(std::move(task));
    }
    std::optional<bool> window_dark() override { return std::nullopt; }
    bool set_window_icon(const std::string&) override { return false; }
    [[noreturn]] void restart() override { std::abort(); }

    // Runs posted tasks on this thread until `done` holds.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [&] { return !tasks_.empty(); });
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// The page sends a save and reads right after, without waiting: the read must see the save, the
// window's thread must not run the store's work, and answers come back in the order sent.
TEST(Router, DataAndSyncCallsKeepTheOrderSentOffTheMainThread) {
    AppState state;
    QueuedShell shell;
    Router router(state, shell);
    const std::thread::id main_thread = std::this_thread::get_id();
    std::mutex log_mutex;
    std::vector<std::string> ran;
    std::vector<std::thread::id> data_threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto note = [&](std::string what) {
        std::lock_guard lock(log_mutex);
        ran.push_back(std::move(what));
    };
    router.registry().on_test("t_save", Kind::Data, [&](Ctx&, const args::Args&) -> Result<Reply> {
        released.wait();
        {
            std::lock_guard lock(log_mutex);
            data_threads.push_back(std::this_thread::get_id());
        }
        note("save");
        return Reply(Bytes("save"));
    });
    router.registry().on_test("t_get", Kind::Data, [&](Ctx&, const args::Args&) -> Result<Reply> {
        note("get");
        return Reply(Bytes("get"));
    });
    router.registry().on_test("t_theme", Kind::Sync, [&](Ctx&, const args::Args&) -> Result<Reply> {
        EXPECT_EQ(std::this_thread::get_id(), main_thread);
        note("theme");
        return Reply(Bytes("theme"));
    });

    std::vector<std::string> answers;
    auto send = [&](std::string name) {
        router.dispatch(Call{std::move(name), true, "", {}}, [&](Outcome outcome) {
            EXPECT_EQ(std::this_thread::get_id(), main_thread);
            answers.push_back(std::get<Bytes>(std::get<Reply>(outcome)));
        });
    };
    for (const char* name : {"t_save", "t_theme", "t_get", "t_theme"}) send(name);
    {
        std::lock_guard lock(log_mutex);
        EXPECT_TRUE(ran.empty()) << "a call ran before the save sent ahead of it";
    }
    release.set_value();
    shell.run_until([&] { return answers.size() == 4; });

    const std::vector<std::string> order = {"save", "theme", "get", "theme"};
    EXPECT_EQ(ran, order);
    EXPECT_EQ(answers, order);
    ASSERT_EQ(data_threads.size(), 1u);
    EXPECT_NE(data_threads[0], main_thread);

    // With nothing waiting, a sync call runs at once, inside the dispatch.
    send("t_theme");
    EXPECT_EQ(answers.size(), 5u);
}

// Every area but the window's own leaves nothing of the tables without a handler, and a router
// with a gap refuses to be used, naming it.
TEST(CommandTable, EveryCommandHasAHandler) {
    AppState state;
    velmar_test::QuietShell shell;
    Router router(state, shell);
    register_all_commands(router.registry());
    register_updater_commands(router.registry(), std::nullopt);
    std::vector<std::string_view> expected;
    for (const CommandSpec& spec : PLUGIN_COMMANDS)
        if (!spec.name.starts_with("plugin:updater|")) expected.push_back(spec.name);
    EXPECT_EQ(router.registry().unhandled(), expected);
    try {
        router.check_complete();
        ADD_FAILURE() << "a router with unhandled commands passed the check";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("plugin:window|destroy"), std::string::npos)
            << e.what();
    }
}

// The test commands (a file that fills the disk, a signal to the program) are the test host's
// alone: the tables' registration leaves them out, and only the host's main adds them.
TEST(CommandTable, TheTestCommandsComeOnlyFromTheTestHost) {
    Registry registry;
    register_all_commands(registry);
    for (const char* name : {"echo", "test_state", "test_fill_disk", "test_signal"})
        EXPECT_EQ(registry.find(name), nullptr) << name;
    register_test_commands(registry);
    for (const char* name : {"echo", "test_state", "test_fill_disk", "test_signal"})
        EXPECT_NE(registry.find(name), nullptr) << name;
}

}  // namespace
}  // namespace velmar_lib
