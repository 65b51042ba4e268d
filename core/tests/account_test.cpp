#include "velmar_core/account.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using velmar_core::account::parse_account;

TEST(Account, LenientReadOfAServerUser) {
    auto account = parse_account(json{{"id", 17}, {"username", "ann"}});
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(account->id, "17");
    EXPECT_EQ(account->username, "ann");
    EXPECT_EQ(account->firstname, "");
    EXPECT_EQ(account->role, 0);
    EXPECT_EQ(account->kind, 0);
    EXPECT_FALSE(account->totp_enabled);
    EXPECT_EQ(account->created, 0);
}

TEST(Account, EveryMemberReadFromItsKey) {
    auto account = parse_account(json{{"id", "9"},
                                      {"username", "u"},
                                      {"firstname", "F"},
                                      {"lastname", "L"},
                                      {"email", "e@x"},
                                      {"avatar", "a.png"},
                                      {"role", 2},
                                      {"type", 3},
                                      {"totp_enabled", true},
                                      {"totp_forced", true},
                                      {"created_timestamp", -5},
                                      {"extra", {1, 2}}});
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(
        account->to_json_text(),
        R"({"id":"9","username":"u","firstname":"F","lastname":"L","email":"e@x",)"
        R"("avatar":"a.png","role":2,"kind":3,"totp_enabled":true,"totp_forced":true,"created":-5})");
}

TEST(Account, OddValuesReadAsEmptyZeroOrFalse) {
    auto account = parse_account(json{{"id", "1"},
                                      {"username", nullptr},
                                      {"email", true},
                                      {"firstname", json::array()},
                                      {"role", "2"},
                                      {"type", 2.0},
                                      {"created_timestamp", 18446744073709551615ULL},
                                      {"totp_enabled", 1},
                                      {"totp_forced", "true"}});
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(account->username, "");
    EXPECT_EQ(account->email, "");
    EXPECT_EQ(account->firstname, "");
    EXPECT_EQ(account->role, 0);
    EXPECT_EQ(account->kind, 0);
    EXPECT_EQ(account->created, 0);
    EXPECT_FALSE(account->totp_enabled);
    EXPECT_FALSE(account->totp_forced);
}

TEST(Account, AUserWithoutAnIdIsRefused) {
    for (const json& bad : {json{{"id", ""}, {"username", "u"}}, json{{"username", "u"}},
                            json{{"id", nullptr}}, json::array(), json("17")}) {
        auto account = parse_account(bad);
        ASSERT_FALSE(account.ok()) << bad.dump();
        EXPECT_EQ(account.error().to_string(), "unexpected server response: a user without an id");
    }
}

TEST(Account, JsonTextEscapesAndKeepsEveryKey) {
    velmar_core::account::Account account;
    account.id = "1";
    account.lastname = "O\"Neil\n";
    EXPECT_EQ(
        account.to_json_text(),
        R"({"id":"1","username":"","firstname":"","lastname":"O\"Neil\n","email":"",)"
        R"("avatar":"","role":0,"kind":0,"totp_enabled":false,"totp_forced":false,"created":0})");
}

}  // namespace
