#include "router/router.hpp"

#include <gtest/gtest.h>

#include <set>

#include "router/commands.hpp"
#include "base/state.hpp"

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
    for (std::string_view name : {"Login", "login ", " login", "logi", "", "set_sync_paused\n"})
        EXPECT_EQ(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace velmar_lib
