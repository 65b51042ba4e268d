// The sharing commands through the router, signed in to the notes-server double.

#include <gtest/gtest.h>

#include <map>

#include "data/local.hpp"
#include "support/command_fixture.hpp"
#include "support/server_fixture.hpp"

namespace {

using Json = nlohmann::json;
using velmar_lib::Call;
using velmar_lib::Outcome;

// Each test starts with two accounts and one workspace owned by anna, put straight into the server
// double, so nothing is signed in until a test calls sign_in. The tests send commands by name
// through call and read the result with answer, when it should succeed, or failure, when it should
// not.
class ShareCommands : public velmar_test::ServerTest {
protected:
    ShareCommands() : router(state, shell) {
        velmar_lib::register_all_commands(router.registry());
        anna_id = add_user("anna", "secret");
        boris_id = add_user("boris", "pw");
        velmar_core::model::Node node;
        node.user_id = anna_id;
        node.role = velmar_core::model::role::workspace;
        node.name = "Общее";
        node.accessibility = 1;
        node_id = server.add_node(node);
    }

    // Turns the callback of dispatch into a blocking call: get() waits until the callback has set
    // the outcome, on whichever thread that happens. A command must answer exactly once: with no
    // answer the test hangs, and a second set_value would throw.
    Outcome call(const std::string& name, const Json& body) {
        std::promise<Outcome> answer;
        std::future<Outcome> done = answer.get_future();
        router.dispatch(Call{name, false, body.dump(), {}},
                        [&answer](Outcome outcome) { answer.set_value(std::move(outcome)); });
        return done.get();
    }
    // An unexpected failure is recorded with its text and null comes back, so the test runs on. A
    // reply that isn't JSON makes std::get throw instead.
    Json answer(const std::string& name, const Json& body) {
        Outcome outcome = call(name, body);
        if (const auto* failed = std::get_if<velmar_lib::Failure>(&outcome)) {
            ADD_FAILURE() << name << " failed: " << failed->text;
            return nullptr;
        }
        return Json::parse(
            std::get<velmar_lib::JsonAnswer>(std::get<velmar_lib::Reply>(outcome)).text());
    }
    // The mirror of answer: a success fails the test and gives an empty text, which no expected
    // message equals.
    std::string failure(const std::string& name, const Json& body) {
        Outcome outcome = call(name, body);
        if (const auto* failed = std::get_if<velmar_lib::Failure>(&outcome)) return failed->text;
        ADD_FAILURE() << name << " succeeded";
        return "";
    }

    // Members are built in the order they are declared, so shell has to stay above the router that
    // is constructed from it.
    velmar_test::QuietShell shell;
    velmar_lib::Router router;
    std::string anna_id, boris_id, node_id;
};

// Arguments that would all fail the checks: the missing session is reported first.
const std::pair<const char*, Json> kEveryCommand[] = {
    {"share_people", {{"query", " x "}}},
    {"share_person", {{"id", "a/b"}}},
    {"share_grants", {{"node", ""}}},
    {"share_grant", {{"node", "a b"}, {"user", ""}, {"level", 9}}},
    {"share_set_level", {{"node", "."}, {"grant", "?"}, {"level", 0}}},
    {"share_revoke", {{"node", "#"}, {"grant", "%"}}},
    {"share_invitations", {{"node", "é"}}},
    {"share_invite", {{"node", "x y"}, {"level", 4}}},
    {"share_delete_invitation", {{"node", ""}, {"invitation", ""}}},
    {"share_join", {{"code", "   "}}},
};

TEST_F(ShareCommands, WithoutASessionEveryCommandIsNotSignedIn) {
    for (const auto& [name, body] : kEveryCommand) EXPECT_EQ(failure(name, body), "not signed in");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareCommands, LocalStorageSharesNothingAndSendsNothing) {
    auto local = velmar_test::must(velmar_lib::open_local_session(state));
    velmar_test::must(local->create_local_user("Лиса"));
    state.session.set({local, "local"});
    // The same bad arguments as above, so this refusal too has to come before the argument checks.
    for (const auto& [name, body] : kEveryCommand)
        EXPECT_EQ(failure(name, body),
                  "Локальное хранилище не связано с сервером: делиться заметками можно только из "
                  "серверного аккаунта")
            << name;
}

TEST_F(ShareCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheSession) {
    // No session is set here, yet the error names the argument: types are checked while the
    // arguments are read, before the session, whereas bad values are reported only after it. A
    // string, a fraction and null all fail as a level.
    for (const Json& level : {Json("2"), Json(2.5), Json(nullptr)}) {
        std::string text =
            failure("share_grant", {{"node", node_id}, {"user", boris_id}, {"level", level}});
        EXPECT_NE(text.find("`level`"), std::string::npos) << text;
    }
    EXPECT_NE(failure("share_person", {{"id", 42}}).find("`id`"), std::string::npos);
}

TEST_F(ShareCommands, ChecksFailWithTheirTextsAndSendNothing) {
    sign_in("anna", "secret");
    // Signing in talks to the server as well, so the log is emptied to let the last check count
    // only what these commands send.
    server.clear_requests();
    // Node, user and level are all wrong, and the text names the node, which is therefore checked
    // first.
    EXPECT_EQ(failure("share_grant", {{"node", "a b"}, {"user", ""}, {"level", 9}}),
              R"(unexpected server response: not an id: "a b")");
    // The node is valid here, so the check gets as far as the level; 4 is the first value above
    // the range 1 to 3.
    EXPECT_EQ(failure("share_invite", {{"node", node_id}, {"level", 4}}),
              "unexpected server response: access level 4 is not 1, 2 or 3");
    EXPECT_EQ(failure("share_join", {{"code", " \t "}}),
              "unexpected server response: the code is empty");
    // Too short a query is no error. Without its spaces " bo " has two letters, so the answer is
    // an empty list and no request goes out, although boris would match; "bor" in the next test is
    // searched.
    EXPECT_EQ(answer("share_people", {{"query", " bo "}}), Json::array());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShareCommands, GrantAndInviteThenTheOtherUserJoinsAndSyncs) {
    sign_in("anna", "secret");
    Json people = answer("share_people", {{"query", "bor"}});
    EXPECT_EQ(people,
              Json::parse(R"([{"id":")" + boris_id + R"(","username":"boris","avatar":""}])"));
    EXPECT_EQ(answer("share_person", {{"id", boris_id}})["username"], "boris");
    // An unknown id answers null instead of failing, so a caller has to tell the two apart.
    EXPECT_EQ(answer("share_person", {{"id", "404"}}), Json(nullptr));

    Json grant = answer("share_grant", {{"node", node_id}, {"user", boris_id}, {"level", 1}});
    EXPECT_EQ(grant["level"], 1);
    EXPECT_EQ(grant["node_id"], node_id);
    // A second grant for the same user and node is refused even with another level. Changing the
    // level goes through share_set_level and the id of the existing grant.
    EXPECT_EQ(failure("share_grant", {{"node", node_id}, {"user", boris_id}, {"level", 2}}),
              "server returned 409: duplicate");
    // A change answers only null, so the list is read again to see the new level.
    EXPECT_EQ(answer("share_set_level", {{"node", node_id}, {"grant", grant["id"]}, {"level", 2}}),
              Json(nullptr));
    EXPECT_EQ(answer("share_grants", {{"node", node_id}}).at(0)["level"], 2);
    // Once the grant is gone, the access boris gets further down can come only from the
    // invitation.
    EXPECT_EQ(answer("share_revoke", {{"node", node_id}, {"grant", grant["id"]}}), Json(nullptr));
    EXPECT_EQ(answer("share_grants", {{"node", node_id}}), Json::array());

    Json invitation = answer("share_invite", {{"node", node_id}, {"level", 2}});
    EXPECT_EQ(answer("share_invitations", {{"node", node_id}}), Json::array({invitation}));
    std::string code = invitation["code"];

    sign_in("boris", "pw");
    // The spaces around the code are dropped before it is used. Level 2 is the one anna put into
    // the invitation.
    Json joined = answer("share_join", {{"code", " " + code + " "}});
    EXPECT_EQ(joined, Json::parse(R"({"node_id":")" + node_id + R"(","name":"Общее","level":2})"));
    EXPECT_EQ(log.count("sync-finished"), 0u);  // joining starts no sync
    // The shared node reaches the database of boris only through this explicit sync; the line
    // after it looks there and not on the server.
    velmar_test::must(velmar_lib::sync_now(state, log.sink()));
    EXPECT_TRUE(
        velmar_test::must(velmar_test::must(velmar_lib::current(state))->db().get(node_id)));

    // Back to anna, who owns the node, to delete the invitation after it has been used.
    sign_in("anna", "secret");
    EXPECT_EQ(
        answer("share_delete_invitation", {{"node", node_id}, {"invitation", invitation["id"]}}),
        Json(nullptr));
    EXPECT_EQ(answer("share_invitations", {{"node", node_id}}), Json::array());
}

// A node shared for viewing reaches the page marked so: the list and a single node carry the
// level the owner gave, the user's own nodes carry none, and an edit is refused.
TEST_F(ShareCommands, SharedNodesTellThePageTheirLevel) {
    velmar_core::model::Node note;
    note.user_id = anna_id;
    note.role = velmar_core::model::role::document;
    note.name = "Только читать";
    // The note gets no grant of its own. It lies inside the workspace shared below, so the level
    // it shows must come from its parent.
    note.parent_id = node_id;
    note.content = "текст Анны";
    const std::string note_id = server.add_node(note);
    // A copy of the note turned into a separate top-level workspace: without resetting the parent
    // it would fall under the level 1 grant too.
    velmar_core::model::Node other = note;
    other.parent_id.reset();
    other.role = velmar_core::model::role::workspace;
    other.name = "Править";
    other.content.reset();
    const std::string other_id = server.add_node(other);

    sign_in("anna", "secret");
    answer("share_grant", {{"node", node_id}, {"user", boris_id}, {"level", 1}});
    answer("share_grant", {{"node", other_id}, {"user", boris_id}, {"level", 2}});
    sign_in("boris", "pw");
    const std::string own_id =
        answer("create_node", {{"new", {{"name", "Моё"}, {"role", 1}}}})["id"].get<std::string>();
    velmar_test::must(velmar_lib::sync_now(state, log.sink()));

    std::map<std::string, Json> levels;
    // A row without a level is stored as null, so the map can't tell a missing key from a null
    // one; the get_node check on own_id below does. Comparing whole maps also catches a node too
    // many or too few.
    for (const Json& row : answer("list_nodes", Json::object()))
        levels[row["name"].get<std::string>()] = row.value("shared_level", Json());
    EXPECT_EQ(levels, (std::map<std::string, Json>{
                          {"Общее", 1}, {"Только читать", 1}, {"Править", 2}, {"Моё", nullptr}}));
    EXPECT_EQ(answer("get_node", {{"id", note_id}})["shared_level"], 1);
    EXPECT_FALSE(answer("get_node", {{"id", own_id}}).contains("shared_level"));
    EXPECT_EQ(failure("update_node", {{"id", note_id}, {"patch", {{"content", "правка"}}}}),
              "Эта заметка открыта вам только для просмотра: изменения не сохранены");
    // Level 2 allows the edit, and the answer to an update carries the level as well.
    EXPECT_EQ(
        answer("update_node", {{"id", other_id}, {"patch", {{"name", "Правлю"}}}})["shared_level"],
        2);
}

}  // namespace
