#include "router/router.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/state.hpp"
#include "router/commands.hpp"
#include "support/quiet_shell.hpp"
#include "update/updater_commands.hpp"

namespace velmar_lib {
namespace {

TEST(CommandTable, HoldsEachNameOnceWithItsKind) {
    std::set<std::string_view> names;
    int sync = 0, async = 0, blocking = 0;
    for (const CommandSpec& spec : COMMANDS) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_GE(spec.name.size(), 5u);
        EXPECT_LE(spec.name.size(), 25u);
        (spec.kind == Kind::Sync ? sync : spec.kind == Kind::Async ? async : blocking)++;
    }
    EXPECT_EQ(sync, 67);
    EXPECT_EQ(async, 43);
    EXPECT_EQ(blocking, 3);
}

TEST(CommandTable, FindsOnlyExactNames) {
    EXPECT_NE(find_command("login"), nullptr);
    EXPECT_NE(find_command("account_logout_everywhere"), nullptr);
    EXPECT_NE(find_command("plugin:updater|download_and_install"), nullptr);
    for (std::string_view name : {"Login", "login ", " login", "logi", "", "set_sync_paused\n",
                                  "plugin:updater|", "plugin:event|listen "})
        EXPECT_EQ(find_command(name), nullptr) << name;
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

}  // namespace
}  // namespace velmar_lib
