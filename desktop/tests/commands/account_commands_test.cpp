// The account commands through the router, on a session signed in at the notes-server double.

#include <gtest/gtest.h>

#include <future>

#include "support/command_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/totp.hpp"
#include "velmar_core/session.hpp"

namespace {

using nlohmann::json;
using velmar_test::Failure;
using velmar_test::FakeUser;
using velmar_test::must;
using velmar_test::totp_now;

// Each test starts with a fresh server double holding two accounts: anna, an ordinary user, and
// root, whose role 2 lets it manage users. Their ids are kept as the server assigned them. Nobody
// is signed in at first; a test either calls sign_in_as, sets a session itself or checks what
// happens without one.
class AccountCommands : public velmar_lib::testing::CommandFixture {
protected:
    AccountCommands() {
        FakeUser anna;
        anna.username = "anna";
        anna.password = "pw";
        anna.firstname = "Anna";
        anna.lastname = "Berg";
        anna.email = "anna@example.org";
        anna.kind = 1;
        anna_id = server.add_user(anna);
        FakeUser root;
        root.username = "root";
        root.password = "secret";
        root.role = 2;
        root_id = server.add_user(root);
    }

    // Opens a session on a database file named after the user, signs in and makes it the current
    // one. A second call with another name switches the commands to that account.
    void sign_in_as(const std::string& name, const std::string& password) {
        session_ = must(velmar_core::session::Session::open_with(
            server.base_url(), dir_ / (name + ".db"), std::nullopt, server.client_settings()));
        must(session_->login(name, password));
        state_.session.set(velmar_lib::CurrentSession{session_, "account"});
        // The sign-in's own requests are dropped, so index 0 in a test is the first request its
        // commands cause.
        server.clear_requests();
    }
    // Targets are listed as they were sent, still percent-encoded, so the tests can check the
    // encoding.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    // at throws on a missing request, so a command that sent too little fails the test here.
    json body_of(std::size_t i) const { return json::parse(server.requests().at(i).body); }

    velmar_test::FakeServer server;
    std::string anna_id, root_id;
};

TEST_F(AccountCommands, WithoutASessionEveryCommandAnswersNotSignedIn) {
    // The arguments are well formed for each command, so the expected failure can only come from
    // the missing session.
    const std::pair<const char*, json> calls[] = {
        {"account_get", json::object()},
        {"account_update", {{"id", "1"}, {"edit", json::object()}}},
        {"account_password", {{"id", "1"}, {"currentPassword", ""}, {"newPassword", ""}}},
        {"account_clear_avatar", {{"id", "1"}}},
        {"account_sessions", json::object()},
        {"account_close_session", {{"id", "1"}}},
        {"account_logout_everywhere", json::object()},
        {"totp_request", json::object()},
        {"totp_confirm", {{"secret", "s"}, {"code", "1"}}},
        {"totp_disable", {{"code", "1"}}},
        {"users_list", json::object()},
        {"users_create", {{"user", json::array({"u", "p", "e", "f", "l", 0, false})}}},
        {"users_delete", {{"id", "1"}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(failure_of(call(name, args)), "not signed in") << name;
    // The picture command takes raw bytes and headers, so it can't share the table of JSON calls.
    EXPECT_EQ(failure_of(call_raw("account_set_avatar", "PNG",
                                  {{{"x-id", "1"}, {"x-mime", "image/png"}}})),
              "not signed in");
    // Refusing is not enough: nothing may have been sent before the session was looked up.
    EXPECT_TRUE(server.requests().empty());
}

// The local storage has no server: nothing is sent, not even a look-up of its placeholder host.
TEST_F(AccountCommands, LocalStorageAnswersEveryCommandItself) {
    auto local = must(velmar_core::session::Session::open_local(dir_ / "local.db", std::nullopt));
    must(local->create_local_user("Лиса"));
    // From here the commands find a session, so the refusals below come from its being local and
    // not from a missing sign-in.
    state_.session.set(velmar_lib::CurrentSession{local, "local"});
    const std::string refusal =
        "Локальное хранилище не связано с сервером: у него нет серверного аккаунта. Войдите на "
        "сервер, чтобы управлять аккаунтом";
    for (const char* name : {"account_get", "account_sessions", "account_logout_everywhere",
                             "totp_request", "users_list"})
        EXPECT_EQ(failure_of(call(name, json::object())), refusal) << name;
    EXPECT_EQ(failure_of(call_raw("account_set_avatar", "PNG",
                                  {{{"x-id", "local"}, {"x-mime", "image/png"}}})),
              refusal);
    // Whatever reaches the local storage's client anyway stops before any resolver is asked.
    auto direct = local->api().account("@me");
    // This goes past the commands to the client itself. Names under .invalid are reserved and
    // never belong to a real host.
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().to_string(),
              "network error: could not resolve host: local.velmar.invalid");
}

TEST_F(AccountCommands, GetAsksForTheOwnAccountUnlessAnIdIsGiven) {
    sign_in_as("anna", "pw");
    json own = json_of(call("account_get"));
    EXPECT_EQ(own["id"], anna_id);
    // The answer must equal the core's own record. Fetching that record is a request too, which is
    // why the list below has an entry with anna's id.
    EXPECT_EQ(own, json::parse(must(session_->api().account(anna_id)).to_json_text()));
    // An explicit null counts as no id and asks for "@me", just like leaving the argument out.
    json_of(call("account_get", {{"id", nullptr}}));
    json_of(call("account_get", {{"id", "@me"}}));
    // The slash is sent as %2F, so the id stays one path segment and can't turn the request into
    // one for another path.
    EXPECT_EQ(failure_of(call("account_get", {{"id", "5/password"}})),
              "server returned 404: user not found");
    std::string empty = failure_of(call("account_get", {{"id", ""}}));
    EXPECT_EQ(empty,
              "network error: request could not be built: invalid id for a request path: \"\"");
    // Five entries for six calls: the last id was refused while its request was being built.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"GET /api/users/@me", "GET /api/users/" + anna_id,
                                        "GET /api/users/@me", "GET /api/users/@me",
                                        "GET /api/users/5%2Fpassword"}));
}

TEST_F(AccountCommands, UpdateSendsEveryEditableFieldWithSortedKeys) {
    sign_in_as("anna", "pw");
    // Even an edit without fields takes three requests: read the account, send all its editable
    // fields, read it again for the answer.
    json unchanged = json_of(call("account_update", {{"id", "@me"}, {"edit", json::object()}}));
    EXPECT_EQ(unchanged["firstname"], "Anna");
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/users/@me", "PATCH /api/users/@me",
                                                    "GET /api/users/@me"}));
    EXPECT_EQ(server.requests()[1].body,
              R"({"email":"anna@example.org","firstname":"Anna","lastname":"Berg",)"
              R"("totp_forced":false,"type":1,"username":"anna"})");

    server.clear_requests();
    // The edit says "kind" but the server's field is "type": 1 becomes 3, and the other values
    // come from the account just read. Index 1 is the PATCH between the two reads.
    json kind = json_of(call("account_update", {{"id", anna_id}, {"edit", {{"kind", 3}}}}));
    EXPECT_EQ(kind["kind"], 3);
    EXPECT_EQ(server.requests()[1].body,
              R"({"email":"anna@example.org","firstname":"Anna","lastname":"Berg",)"
              R"("totp_forced":false,"type":3,"username":"anna"})");

    server.clear_requests();
    json cleared = json_of(call("account_update", {{"id", anna_id}, {"edit", {{"avatar", ""}}}}));
    // Unlike the other fields, "avatar" is in the body only when the edit names it; the two bodies
    // above are without it.
    EXPECT_EQ(body_of(1)["avatar"], "");
    EXPECT_EQ(cleared["avatar"], "");
}

TEST_F(AccountCommands, AnIllFormedEditSendsNothing) {
    sign_in_as("anna", "pw");
    // The number must be a JSON number: the text "1" is not converted, and the error shows it in
    // quotes.
    EXPECT_EQ(failure_of(call("account_update", {{"id", "@me"}, {"edit", {{"kind", "1"}}}})),
              "invalid args `edit` for command `account_update`: invalid type: string \"1\", "
              "expected i64");
    // A json object holds one value per key, so the repeated "email" has to be passed as
    // ready-made text.
    std::string repeated = failure_of(call(velmar_lib::Call{
        "account_update", false, R"({"id":"@me","edit":{"email":"a","email":"b"}})", {}}));
    EXPECT_EQ(repeated,
              "invalid args `edit` for command `account_update`: duplicate field `email`");
    // A struct may also come as an array of its fields in order, but then it must have the full
    // length: 1 element is refused where 6 are expected.
    EXPECT_EQ(failure_of(call("account_update", {{"id", "@me"}, {"edit", json::array({1})}})),
              "invalid args `edit` for command `account_update`: invalid length 1, expected "
              "struct UserEdit with 6 elements");
    // The edits fail while being read, before even the first look-up of the account.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommands, ATakenEmailIsTheServersRefusal) {
    FakeUser other;
    other.username = "other";
    other.email = "taken@example.org";
    server.add_user(other);
    sign_in_as("anna", "pw");
    // The clash is found by the server, and its status and text are passed on to the page
    // unchanged.
    EXPECT_EQ(failure_of(call("account_update",
                              {{"id", "@me"}, {"edit", {{"email", "taken@example.org"}}}})),
              "server returned 409: email already in use");
}

TEST_F(AccountCommands, PasswordChangeAndAdministratorsReset) {
    sign_in_as("anna", "pw");
    EXPECT_EQ(failure_of(call("account_password",
                              {{"id", "@me"}, {"currentPassword", "nope"}, {"newPassword", "n"}})),
              "server returned 400: current password is incorrect");
    // The spaces around the new password are part of it and must reach the server untrimmed.
    // Success has no content, so the answer is null.
    EXPECT_EQ(json_of(call("account_password",
                           {{"id", "@me"}, {"currentPassword", "pw"}, {"newPassword", " n "}})),
              json());
    // The page's camel-case argument names turn into the server's underscore names.
    EXPECT_EQ(server.requests().back().body, R"({"current_password":"pw","password":" n "})");
    EXPECT_EQ(server.user(anna_id)->password, " n ");

    // The session now belongs to root while the id still names anna, so this changes another
    // user's password.
    sign_in_as("root", "secret");
    json_of(call("account_password",
                 {{"id", anna_id}, {"currentPassword", ""}, {"newPassword", "reset"}}));
    EXPECT_EQ(server.user(anna_id)->password, "reset");
}

TEST_F(AccountCommands, PictureChecksComeFirstAndInOrder) {
    sign_in_as("anna", "pw");
    using H = velmar_lib::args::Headers;
    // Headers that pass every check, so the rows using them can fail only on the size of the
    // bytes.
    const H good{{{"x-id", "@me"}, {"x-mime", "image/png"}}};
    struct Case {
        std::string bytes;
        H headers;
        std::string text;
    };
    // Sizes are decimal: 20'000'001 bytes is one over the limit, and the upload test sends exactly
    // 20'000'000. An id mixing %41 with the raw bytes D1 84 counts as no id. The type is matched
    // by case, so "Image/png" is refused, and a missing type leaves nothing after the colon.
    const Case cases[] = {
        {"", good, "the picture is empty or larger than 20 MB"},
        {std::string(20'000'001, 'x'), good, "the picture is empty or larger than 20 MB"},
        {"PNG", H{{{"x-mime", "image/png"}}}, "no account given"},
        {"PNG", H{{{"x-id", ""}, {"x-mime", "image/png"}}}, "no account given"},
        {"PNG", H{{{"x-id", "%41\xD1\x84"}, {"x-mime", "image/png"}}}, "no account given"},
        {"PNG", H{{{"x-id", "@me"}, {"x-mime", "Image/png"}}}, "unsupported file type: Image/png"},
        {"PNG", H{{{"x-id", "@me"}}}, "unsupported file type: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(call_raw("account_set_avatar", c.bytes, c.headers)), c.text);
    // The same command sent as JSON is refused for its form, whatever the arguments hold.
    EXPECT_EQ(failure_of(call("account_set_avatar", {{"x", 1}})),
              "expected the picture as raw bytes");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommands, PictureIsUploadedUnderItsDecodedNameAndStamped) {
    sign_in_as("anna", "pw");
    using H = velmar_lib::args::Headers;
    // Header values arrive percent-encoded: %40me is read as "@me" and %D1%84.png as "ф.png", the
    // name expected in the upload's body.
    json account = json_of(
        call_raw("account_set_avatar", "PNG",
                 H{{{"x-id", "%40me"}, {"x-name", "%D1%84.png"}, {"x-mime", "image/svg+xml"}}}));
    EXPECT_FALSE(account["avatar"].get<std::string>().empty());
    EXPECT_EQ(server.user(anna_id)->avatar, account["avatar"]);
    // The picture is uploaded first; then the account is changed by the same read, PATCH and read
    // as an ordinary edit, which stores the new avatar value.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /api/resources/avatar", "GET /api/users/@me",
                                        "PATCH /api/users/@me", "GET /api/users/@me"}));
    EXPECT_NE(server.requests()[0].body.find("filename=\"ф.png\""), std::string::npos);
    EXPECT_NE(server.requests()[0].body.find("image/svg+xml"), std::string::npos);

    server.clear_requests();
    // Exactly at the limit, so it must go through. Without an "x-name" header the file is called
    // "avatar".
    json_of(call_raw("account_set_avatar", std::string(20'000'000, 'x'),
                     H{{{"x-id", anna_id}, {"x-mime", "image/png"}}}));
    EXPECT_NE(server.requests().at(0).body.find("filename=\"avatar\""), std::string::npos);

    json cleared = json_of(call("account_clear_avatar", {{"id", anna_id}}));
    EXPECT_EQ(cleared["avatar"], "");
}

TEST_F(AccountCommands, DevicesListTheOwnFirstAndCloseOthers) {
    sign_in_as("anna", "pw");
    // A second device signs in later and uses its session after ours.
    auto other = server.make_client();
    ASSERT_TRUE(other.login("anna", "pw").ok());
    // The refresh makes the second session the more recently used one, which the order check below
    // depends on.
    ASSERT_TRUE(other.refresh_session().ok());

    json listed = json_of(call("account_sessions"));
    ASSERT_EQ(listed.size(), 2u);
    // Our session comes first although the other was used later, so the list can't simply be
    // sorted by last use.
    EXPECT_TRUE(listed[0]["current"]);
    EXPECT_FALSE(listed[1]["current"]);
    EXPECT_GT(listed[1]["last_used"], listed[0]["last_used"]);
    EXPECT_EQ(listed[0]["ip"], "127.0.0.1");
    EXPECT_EQ(listed[0]["user_agent"], "velmar/1.8.0");
    EXPECT_EQ(listed[0].size(), 7u);  // no token among them
    ASSERT_TRUE(session_->refresh_token());
    // The whole answer is searched, so the token would be found under any key.
    EXPECT_EQ(listed.dump().find(*session_->refresh_token()), std::string::npos);

    EXPECT_EQ(failure_of(call("account_close_session", {{"id", "999"}})),
              "server returned 404: session not found");
    // Clearing the list lets the check below prove that the refused id caused no request at all.
    server.clear_requests();
    EXPECT_NE(failure_of(call("account_close_session", {{"id", ""}})).find("invalid id"),
              std::string::npos);
    EXPECT_TRUE(server.requests().empty());

    // Closing the other session takes effect on the server: one session is left, and the second
    // client's next call fails.
    std::string other_id = listed[1]["id"];
    EXPECT_EQ(json_of(call("account_close_session", {{"id", other_id}})), json());
    EXPECT_EQ(requests().back(), "DELETE /api/auth/sessions/" + other_id);
    EXPECT_EQ(json_of(call("account_sessions")).size(), 1u);
    EXPECT_FALSE(other.account("@me").ok());
}

TEST_F(AccountCommands, SignOutEverywhereDropsTheTokensOnlyOnSuccess) {
    sign_in_as("anna", "pw");
    // Only the next sign-out request gets the 500. After it the tokens must still be there, and
    // account_get must still work with them.
    server.fail_next("/api/auth/logout/all", 1, Failure::with_status(500, "down"));
    EXPECT_EQ(failure_of(call("account_logout_everywhere")), "server returned 500: down");
    EXPECT_TRUE(session_->refresh_token());
    json_of(call("account_get"));

    EXPECT_EQ(json_of(call("account_logout_everywhere")), json());
    // Once the server has agreed, both the refresh token and the cookies are gone from this
    // device.
    EXPECT_FALSE(session_->refresh_token());
    EXPECT_FALSE(session_->api().cookie_header());
    // The session stays current; the server now refuses it.
    EXPECT_TRUE(velmar_lib::current(state_).ok());
    EXPECT_EQ(failure_of(call("account_sessions")), "server returned 401: unauthorized");
}

TEST_F(AccountCommands, TwoFactorSetUpWithAnAppsCodeThenSignInThenOff) {
    sign_in_as("anna", "pw");
    // This set-up is never confirmed; its secret serves below to make a code that is well formed
    // but wrong.
    json abandoned = json_of(call("totp_request"));
    EXPECT_EQ(server.requests().back().body, "{}");
    json setup = json_of(call("totp_request"));
    ASSERT_TRUE(setup["secret"].is_string());
    const std::string secret = setup["secret"];
    EXPECT_NE(secret, abandoned["secret"]) << "each set-up has its own secret";
    EXPECT_NE(setup["qr_code_url"].get<std::string>().find("secret=" + secret), std::string::npos);

    EXPECT_EQ(failure_of(call("totp_confirm", {{"secret", secret}, {"code", "12 34 56"}})),
              "server returned 400: invalid code");
    // Index 2 is this confirmation, after the two set-up requests. The code goes out as typed,
    // spaces included, and the server is the one to reject it.
    EXPECT_EQ(body_of(2), (json{{"code", "12 34 56"}, {"secret", secret}}));
    // An app that scanned the abandoned picture shows a code of the wrong secret.
    EXPECT_EQ(failure_of(call("totp_confirm",
                              {{"secret", secret},
                               {"code", totp_now(abandoned["secret"].get<std::string>())}})),
              "server returned 400: invalid code");
    // The code depends on the clock, so it is computed right at the call.
    json codes = json_of(call("totp_confirm", {{"secret", secret}, {"code", totp_now(secret)}}));
    // Three plain strings in braces make a JSON array, here the backup codes that the confirmation
    // answers with.
    EXPECT_EQ(codes, (json{"4f9a-21c7", "8b3e-d015", "c6d2-7a48"}));
    EXPECT_TRUE(json_of(call("account_get"))["totp_enabled"]);

    // The next sign-in asks for the confirmed secret's code.
    auto other = must(velmar_core::session::Session::open_with(
        server.base_url(), dir_ / "other.db", std::nullopt, server.client_settings()));
    auto outcome = must(other->login("anna", "pw"));
    // The password alone no longer finishes the sign-in: it yields a token that has to be sent
    // together with a current code.
    ASSERT_TRUE(outcome.two_factor());
    EXPECT_EQ(must(other->verify_2fa(outcome.two_factor()->pre_auth_token, totp_now(secret))).id,
              anna_id);

    EXPECT_EQ(failure_of(call("totp_disable", {{"code", "x"}})),
              "server returned 400: invalid code");
    // Kept in a variable because the body check needs the same code; computing it again could fall
    // into the next time step.
    const std::string code = totp_now(secret);
    EXPECT_EQ(json_of(call("totp_disable", {{"code", code}})), json());
    EXPECT_EQ(server.requests().back().body, R"({"code":")" + code + R"("})");
    EXPECT_FALSE(server.user(anna_id)->totp_enabled);
}

TEST_F(AccountCommands, AdministratorListsCreatesAndDeletesUsers) {
    sign_in_as("anna", "pw");
    // The server decides who may manage users; the command only passes its 403 on.
    EXPECT_EQ(failure_of(call("users_list")), "server returned 403: forbidden");

    sign_in_as("root", "secret");
    json user = {{"username", "Ärger"}, {"password", " pw "}, {"email", "a@x"},
                 {"firstname", "Ä"},    {"lastname", ""},     {"kind", 0},
                 {"totp_forced", false}};
    json made = json_of(call("users_create", {{"user", user}}));
    EXPECT_EQ(made["username"], "Ärger");
    // Values are sent untouched, with the spaces in the password and the umlauts as plain UTF-8.
    // As in an update, "kind" becomes "type" and the keys are sorted.
    EXPECT_EQ(server.requests().back().body,
              R"({"email":"a@x","firstname":"Ä","lastname":"","password":" pw ",)"
              R"("totp_forced":false,"type":0,"username":"Ärger"})");
    EXPECT_EQ(failure_of(call("users_create", {{"user", user}})),
              "server returned 409: username already taken");
    // A copy with one field removed: for a new user every field is required, and a missing one is
    // reported by name before anything is sent.
    json without = user;
    without.erase("totp_forced");
    server.clear_requests();
    EXPECT_EQ(failure_of(call("users_create", {{"user", without}})),
              "invalid args `user` for command `users_create`: missing field `totp_forced`");
    EXPECT_TRUE(server.requests().empty());

    std::vector<std::string> names;
    for (const json& a : json_of(call("users_list"))) names.push_back(a["username"]);
    // One "Ärger" only: neither the refused duplicate nor the incomplete user was added.
    EXPECT_EQ(names, (std::vector<std::string>{"anna", "root", "Ärger"}));

    EXPECT_EQ(failure_of(call("users_delete", {{"id", "5/password"}})),
              "server returned 404: user not found");
    // As with account_get, the slash is encoded, so the request can only address a user with that
    // odd id.
    EXPECT_EQ(requests().back(), "DELETE /api/users/5%2Fpassword");
    EXPECT_EQ(json_of(call("users_delete", {{"id", made["id"]}})), json());
    EXPECT_FALSE(server.user(made["id"].get<std::string>()));
}

// A background refresh the server has made while its answer is still on the way: the listing
// waits for it, so this device is found under the token it holds by then.
TEST_F(AccountCommands, SessionsListedDuringARefreshStillMarkThisDevice) {
    sign_in_as("anna", "pw");
    // Two faults are prepared: the 401 makes the client refresh its token, and the refresh is then
    // carried out with its answer held back.
    server.fail_next("/api/auth/refresh", 1, Failure::held_answer());
    server.fail_next("/api/users/@me", 1, Failure::with_status(401, "expired"));
    // The async policy is needed: a deferred task would start only at get, and the server would
    // have nothing to hold.
    auto refreshing = std::async(std::launch::async, [&] {
        return session_->api().call(velmar_core::api::Method::Get, "/users/@me");
    });
    // The listing may start only once the refresh is waiting at the server, or the two would not
    // overlap.
    ASSERT_TRUE(server.wait_until_held());
    auto listing = std::async(std::launch::async, [&] { return call("account_sessions"); });
    // Must come before either get: the refresh, and the listing waiting for it, can't finish while
    // the answer is held.
    server.release_held();
    json listed = json_of(listing.get());
    ASSERT_TRUE(refreshing.get().ok());
    ASSERT_EQ(listed.size(), 1u);
    // Compared with the token from before the refresh, the only session would not be recognised as
    // this device.
    EXPECT_EQ(listed[0]["current"], true);
}

}  // namespace
