// Sharing records, checks and requests, against the notes-server double.

#include "velmar_core/share.hpp"

#include <gtest/gtest.h>

#include "support/sync_fixture.hpp"

namespace {

using velmar_core::api::Json;
using velmar_core::error::Kind;
using velmar_test::Failure;
using velmar_test::must;
namespace share = velmar_core::share;
namespace role = velmar_core::model::role;

TEST(ShareReaders, LenientMembersAndRecordsWithoutAnId) {
    EXPECT_EQ(share::parse_person(Json::parse(R"({"id":42,"username":"anna"})")),
              (share::Person{"42", "anna", ""}));
    for (const char* no_id : {R"({"id":""})", R"({"id":null})", R"({"name":"x"})", "7", "null"})
        EXPECT_FALSE(share::parse_grant(Json::parse(no_id))) << no_id;

    struct Case {
        const char* permission;
        std::int64_t level;
    } levels[] = {{"2", 2}, {"\"2\"", 0}, {"2.0", 0}, {"-1", -1}, {"true", 0}, {"null", 0}};
    for (const Case& c : levels) {
        Json grant = Json::parse(std::string(R"({"id":"g","permission":)") + c.permission + "}");
        EXPECT_EQ(share::parse_grant(grant)->level, c.level) << c.permission;
    }

    auto grant = share::parse_grant(Json::parse(
        R"({"id":"9","node_id":null,"user_id":"5","created_timestamp":18446744073709551615})"));
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->node_id, "");
    EXPECT_EQ(grant->created, 0);
    EXPECT_EQ(share::parse_invitation(Json::parse(R"({"id":"1","created_timestamp":-5})"))->created,
              -5);
}

TEST(ShareReaders, ListsSkipWhatTheyCannotReadAndKeepTheOrder) {
    auto people = share::read_list(Json::parse(R"([{"id":"5"},{"name":"x"},7,{"id":"6"}])"),
                                   &share::parse_person);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].id, "5");
    EXPECT_EQ(people[1].id, "6");
    for (const char* not_a_list : {"null", R"({"id":"5"})", R"("5")"})
        EXPECT_TRUE(share::read_list(Json::parse(not_a_list), &share::parse_invitation).empty());
}

TEST(ShareReaders, JoinedAnswersOfEveryShape) {
    struct Case {
        const char* answer;
        share::Joined joined;
    } cases[] = {
        {R"({"node":{"id":42,"name":"Plan"},"permission":{"permission":2}})", {"42", "Plan", 2}},
        {R"({"node":{"id":"7"},"permission":2})", {"7", "", 0}},
        {R"({"node":null,"permission":{"permission":"3"}})", {"", "", 0}},
        {"null", {"", "", 0}},
        {"[]", {"", "", 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(share::parse_joined(Json::parse(c.answer)), c.joined);
}

TEST(ShareRecords, FrontEndFormsKeepEveryKeyInOrder) {
    EXPECT_EQ((share::Person{"1", "anna", ""}).to_json_text(),
              R"({"id":"1","username":"anna","avatar":""})");
    EXPECT_EQ((share::Grant{"g", "n", "u", 2, -3}).to_json_text(),
              R"({"id":"g","node_id":"n","user_id":"u","level":2,"created":-3})");
    EXPECT_EQ((share::Invitation{"i", "n", "AB\"C", 1, 7}).to_json_text(),
              R"({"id":"i","node_id":"n","code":"AB\"C","level":1,"created":7})");
    EXPECT_EQ((share::Joined{"n", "Plan", 3}).to_json_text(),
              R"({"node_id":"n","name":"Plan","level":3})");
    EXPECT_EQ(share::list_json_text(std::vector<share::Person>{{"1", "a", ""}, {"2", "b", "x"}}),
              R"([{"id":"1","username":"a","avatar":""},{"id":"2","username":"b","avatar":"x"}])");
}

TEST(ShareChecks, IdsAreAsciiLettersDigitsAndDashes) {
    for (const char* id : {"42", "local-5f0c6a8e-2b1f-4d3a-9c7e-0123456789ab", "Ab-9-z"})
        EXPECT_TRUE(share::check_id(id).ok()) << id;

    struct Case {
        std::string id;
        std::string quoted;
    } refused[] = {
        {"", R"("")"},
        {" ", R"(" ")"},
        {"a/b", R"("a/b")"},
        {"a.b", R"("a.b")"},
        {"ид", R"("ид")"},
        {"e\xCC\x81", R"("e\u{301}")"},  // a combining acute accent
        {"a\xC2\xAD"
         "b",
         R"("a\u{ad}b")"},  // a soft hyphen
        {"a\tb", R"("a\tb")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"q\"\\\x01\x7F", R"("q\"\\\u{1}\u{7f}")"},
        {"a\xE2\x80\xA8", R"("a\u{2028}")"},  // a line separator
    };
    for (const Case& c : refused) {
        auto checked = share::check_id(c.id);
        ASSERT_FALSE(checked.ok()) << c.id;
        EXPECT_EQ(checked.error().kind(), Kind::UnexpectedResponse);
        EXPECT_EQ(checked.error().to_string(),
                  "unexpected server response: not an id: " + c.quoted);
    }
}

TEST(ShareChecks, LevelsOneToThree) {
    for (std::int64_t level : {1, 2, 3}) EXPECT_TRUE(share::check_level(level).ok());
    for (std::int64_t level : {0, 4, -1}) {
        auto checked = share::check_level(level);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().to_string(), "unexpected server response: access level " +
                                                   std::to_string(level) + " is not 1, 2 or 3");
    }
}

TEST(ShareChecks, UrlEncodeKeepsOnlyTheUnreservedSet) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {{"~a.b_c-d", "~a.b_c-d"},
                 {"a b/c", "a%20b%2Fc"},
                 {"é", "%C3%A9"},
                 {"+%", "%2B%25"},
                 {"", ""},
                 {"?#", "%3F%23"}};
    for (const Case& c : cases) EXPECT_EQ(share::url_encode(c.text), c.encoded) << c.text;
}

// Anna shares with Boris on one double; each has a device of their own.
class ShareRequests : public ::testing::Test {
protected:
    ShareRequests() {
        boris_id = env.server.add_user({.username = "boris", .password = "pw"});
        boris = std::make_unique<velmar_test::Device>(env.server, env.dir, "boris", "boris", "pw");
        node_id = env.seed(role::workspace, "Общее");
        env.server.clear_requests();
    }
    const velmar_core::api::ApiClient& anna() const { return env.session().api(); }
    const velmar_core::api::ApiClient& boris_api() const { return boris->session->api(); }
    bool boris_has(const std::string& id) const { return must(boris->db().get(id)).has_value(); }

    velmar_test::SyncEnv env;
    std::string boris_id;
    std::unique_ptr<velmar_test::Device> boris;
    std::string node_id;
};

TEST_F(ShareRequests, PeopleQueryIsTrimmedAndEncodedOnce) {
    env.server.add_user({.username = "мая и", .password = "x"});
    EXPECT_TRUE(must(anna().find_people("  bo  ")).empty());
    EXPECT_TRUE(env.server.requests().empty());

    auto found = must(anna().find_people("  bor "));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (share::Person{boris_id, "boris", ""}));
    EXPECT_EQ(env.server.requests().back().target, "/api/users/public/bor");

    EXPECT_EQ(must(anna().find_people("ая и")).size(), 1u);
    EXPECT_EQ(env.server.requests().back().target, "/api/users/public/%D0%B0%D1%8F%20%D0%B8");
    EXPECT_EQ(must(anna().find_people("мая")).size(), 1u);  // three letters, six bytes

    EXPECT_TRUE(must(anna().find_people("nobody")).empty());  // the double answers 404
    env.server.fail_next("/api/users/public/bor", 1, Failure::answer(200, R"({"result":{}})"));
    EXPECT_TRUE(must(anna().find_people("bor")).empty());
    env.server.fail_next("/api/users/public/bor", 1, Failure::with_status(500, "down"));
    EXPECT_EQ(anna().find_people("bor").error().to_string(), "server returned 500: down");
}

TEST_F(ShareRequests, PersonIsTheFirstElementOrNone) {
    EXPECT_EQ(must(anna().person(boris_id)), (share::Person{boris_id, "boris", ""}));
    EXPECT_FALSE(must(anna().person("404404")));
    std::string path = "/api/users/public/" + boris_id;
    env.server.fail_next(path, 1, Failure::answer(200, R"({"result":[]})"));
    EXPECT_FALSE(must(anna().person(boris_id)));
    env.server.fail_next(path, 1, Failure::answer(200, R"({"result":[{"name":"x"},{"id":"6"}]})"));
    EXPECT_FALSE(must(anna().person(boris_id)));

    env.server.clear_requests();
    EXPECT_EQ(anna().person("a/b").error().to_string(),
              R"(unexpected server response: not an id: "a/b")");
    EXPECT_TRUE(env.server.requests().empty());
}

TEST_F(ShareRequests, ChecksRunInOrderAndNothingIsSentAfterOne) {
    struct Case {
        std::string node, user;
        std::int64_t level;
        std::string text;
    } cases[] = {
        {"a b", "", 0, R"(not an id: "a b")"},
        {node_id, "", 0, R"(not an id: "")"},
        {node_id, boris_id, 4, "access level 4 is not 1, 2 or 3"},
    };
    for (const Case& c : cases) {
        auto granted = anna().grant(c.node, c.user, c.level);
        ASSERT_FALSE(granted.ok());
        EXPECT_EQ(granted.error().to_string(), "unexpected server response: " + c.text);
    }
    EXPECT_EQ(anna().set_grant_level(node_id, "g/1", 9).error().text(), R"(not an id: "g/1")");
    EXPECT_EQ(anna().create_invitation(node_id, 0).error().text(),
              "access level 0 is not 1, 2 or 3");
    EXPECT_EQ(anna().delete_invitation("x.y", "a b").error().text(), R"(not an id: "x.y")");
    EXPECT_EQ(anna().join(" \t\n ").error().to_string(),
              "unexpected server response: the code is empty");
    EXPECT_TRUE(env.server.requests().empty());
}

TEST_F(ShareRequests, GrantBodyLevelChangeAndRevocation) {
    share::Grant made = must(anna().grant(node_id, boris_id, 2));
    EXPECT_EQ(made.node_id, node_id);
    EXPECT_EQ(made.user_id, boris_id);
    EXPECT_EQ(made.level, 2);
    velmar_test::LoggedRequest sent = env.server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/nodes/" + node_id + "/permissions");
    EXPECT_EQ(sent.body, R"({"permission":2,"user_id":")" + boris_id + R"("})");

    EXPECT_EQ(anna().grant(node_id, boris_id, 1).error().to_string(),
              "server returned 409: duplicate");
    must(anna().set_grant_level(node_id, made.id, 3));
    EXPECT_EQ(env.server.requests().back().body, R"({"permission":3})");
    EXPECT_EQ(must(anna().grants(node_id)).at(0).level, 3);

    must(anna().revoke(node_id, made.id));
    EXPECT_EQ(env.server.requests().back().method, "DELETE");
    EXPECT_TRUE(must(anna().grants(node_id)).empty());
    EXPECT_EQ(anna().grants("404").error().to_string(), "server returned 404: node not found");
}

TEST_F(ShareRequests, AnswersWithoutTheNewRecordAreFailures) {
    std::string grants_path = "/api/nodes/" + node_id + "/permissions";
    env.server.fail_next(grants_path, 1, Failure::answer(201, R"({"result":null})"));
    EXPECT_EQ(anna().grant(node_id, boris_id, 1).error().to_string(),
              "unexpected server response: the server did not return the new access");
    env.server.fail_next(grants_path, 1, Failure::answer(201, R"({"result":{"id":"77"}})"));
    EXPECT_EQ(must(anna().grant(node_id, boris_id, 1)), (share::Grant{"77", "", "", 0, 0}));

    std::string invitations_path = "/api/nodes/" + node_id + "/invitations";
    env.server.fail_next(invitations_path, 1, Failure::answer(201, R"({"result":{"id":""}})"));
    EXPECT_EQ(anna().create_invitation(node_id, 1).error().to_string(),
              "unexpected server response: the server did not return the invitation");
    env.server.fail_next(invitations_path, 1, Failure::answer(201, R"({"result":{"id":"5"}})"));
    EXPECT_EQ(must(anna().create_invitation(node_id, 1)).code, "");
    env.server.fail_next(invitations_path, 1, Failure::answer(200, R"({"result":{"id":"5"}})"),
                         "GET");
    EXPECT_TRUE(must(anna().invitations(node_id)).empty());
}

// Boris owns a synced node of his own, so an empty shared view is not an empty server view.
TEST_F(ShareRequests, GrantsAndJoinsBringNodesWithTheNextSyncAndRevocationTakesThemAway) {
    must(boris->db().create_node(velmar_test::new_node("Моё", role::workspace)));
    velmar_test::sync_ok(*boris->session);
    std::string own = must(boris->db().list_visible()).at(0).node.id;  // its server id now

    share::Grant granted = must(anna().grant(node_id, boris_id, 1));
    velmar_test::sync_ok(*boris->session);
    EXPECT_TRUE(boris_has(node_id));

    std::string second = env.seed(role::workspace, "Второе");
    share::Invitation invitation = must(anna().create_invitation(second, 2));
    EXPECT_EQ(must(anna().invitations(second)).at(0), invitation);
    share::Joined joined = must(boris_api().join("  " + invitation.code + "\n"));
    EXPECT_EQ(joined, (share::Joined{second, "Второе", 2}));
    EXPECT_EQ(env.server.requests().back().body, R"({"code":")" + invitation.code + R"("})");
    EXPECT_FALSE(boris_has(second));  // joining writes nothing locally
    velmar_test::sync_ok(*boris->session);
    EXPECT_TRUE(boris_has(second));
    EXPECT_EQ(boris_api().join(invitation.code).error().to_string(),
              "server returned 409: already shared with this user");
    EXPECT_EQ(boris_api().join("NOSUCH").error().to_string(),
              "server returned 404: invitation not found");
    env.server.fail_next("/api/nodes/invitations/join", 1, Failure::with_status(403, "forbidden"));
    EXPECT_EQ(boris_api().join(invitation.code).error().to_string(),
              "server returned 403: forbidden");

    must(anna().revoke(node_id, granted.id));
    velmar_test::sync_ok(*boris->session);
    EXPECT_FALSE(boris_has(node_id));
    EXPECT_TRUE(boris_has(second));
    EXPECT_TRUE(boris_has(own));

    must(anna().delete_invitation(second, invitation.id));
    EXPECT_TRUE(must(anna().invitations(second)).empty());
}

TEST_F(ShareRequests, OnlyWhoManagesTheNodeSeesItsAccess) {
    must(anna().grant(node_id, boris_id, 2));
    EXPECT_EQ(boris_api().grants(node_id).error().to_string(), "server returned 403: forbidden");
    std::string hidden = env.seed(role::workspace, "Личное");
    EXPECT_EQ(boris_api().invitations(hidden).error().to_string(),
              "server returned 404: node not found");
}

}  // namespace
