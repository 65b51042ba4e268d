// Sign-in, token refresh and account calls against the notes-server double.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "support/fake_server.hpp"
#include "support/totp.hpp"

namespace {

using velmar_core::api::ApiClient;
using velmar_core::api::Json;
using velmar_core::error::Kind;
using velmar_core::error::NetworkKind;
using velmar_test::Failure;
using velmar_test::FakeServer;
using velmar_test::FakeUser;

// Each test gets a fresh fixture, so tokens, the request log and queued failures do not carry over
// from one test to the next. Tests script the double through `server`, call `client`, then compare
// the answer with the requests the double logged.
class ApiSession : public ::testing::Test {
protected:
    ApiSession() {
        FakeUser alice;
        alice.username = "alice";
        alice.password = "secret";
        alice.firstname = "Alice";
        alice.lastname = "Liddell";
        alice.email = "alice@example.org";
        // Comes back as "type": 1 in the PATCH body that the update test expects.
        alice.kind = 1;
        alice_id = server.add_user(alice);
    }

    // Clears the log last, so that a later paths() or requests() starts with the call under test
    // and not with the login's own POST. An ASSERT that fails here leaves only this helper, not
    // the test that called it.
    void sign_in() {
        auto outcome = client.login("alice", "secret");
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_TRUE(outcome->signed_in());
        server.clear_requests();
    }

    // Gives the log in order as "METHOD path", for example "GET /api/users/@me", so one comparison
    // checks which requests were sent, how many and in what order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }

    // Must stay above `client`: members are initialised in declaration order, and the client is
    // made from a server that already exists.
    FakeServer server;
    ApiClient client = server.make_client();
    std::string alice_id;
};

TEST_F(ApiSession, LoginSendsTheBodyWithoutCookiesAndKeepsTheTokens) {
    // An old token is planted first, to show that login neither sends it nor leaves it in place.
    client.restore_refresh_token("stale");
    auto outcome = client.login("alice", "secret");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(outcome->signed_in());
    EXPECT_EQ(outcome->user()->user.id, alice_id);
    EXPECT_EQ(outcome->user()->user.username, "alice");

    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/api/auth");
    EXPECT_EQ(log[0].version, "HTTP/1.1");
    EXPECT_FALSE(log[0].has_header("Cookie"));
    EXPECT_EQ(log[0].header("User-Agent"), "velmar/1.8.0");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // Both sides are compared as parsed JSON, so key order and spacing do not matter. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Json::parse(log[0].body), (Json{{"username", "alice"}, {"password", "secret"}}));

    // With value_or, a missing cookie fails the expectations below instead of reading an empty
    // optional.
    std::string cookie = client.cookie_header().value_or("");
    EXPECT_TRUE(cookie.starts_with("Authorization=")) << cookie;
    EXPECT_NE(cookie.find("; RefreshToken="), std::string::npos);
    EXPECT_NE(client.refresh_token(), "stale");
}

TEST_F(ApiSession, RefusedPasswordIsFinalWithoutARefresh) {
    // With a refresh token at hand, a 401 could set off a refresh. The single logged request shows
    // that a login's 401 does not, and the last check that the restored token is dropped too.
    client.restore_refresh_token("whatever");
    auto outcome = client.login("alice", "wrong");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), "server returned 401: invalid username or password");
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/auth"});
    EXPECT_FALSE(client.refresh_token());
}

TEST_F(ApiSession, Answers202Table) {
    struct Case {
        const char* body;
        // Kind::Message marks the one row whose login succeeds and asks for the second step; in
        // the other rows it is the error kind expected.
        Kind kind;
        std::string text;  // display text of the failure, or "pre|user" of the two-factor step
    };
    const Case cases[] = {
        {R"({"result":{"message":"2FA_REQUIRED","pre_auth_token":"pre","user_id":42}})",
         Kind::Message, "pre|42"},
        {R"({"result":{"message":"2FA_REQUIRED"}})", Kind::UnexpectedResponse,
         "unexpected server response: missing field pre_auth_token"},
        {R"({"result":{"message":"2FA_REQUIRED","pre_auth_token":"p"}})", Kind::UnexpectedResponse,
         "unexpected server response: missing field user_id"},
        {R"({"result":{"message":"2FA_TO_ENABLE"}})", Kind::TwoFactorSetupRequired,
         "two-factor authentication must be enabled on the server first"},
        {R"({"result":{"message":"2fa_required"}})", Kind::UnexpectedResponse,
         R"(unexpected server response: unexpected 202 response: Some("2fa_required"))"},
        {R"({"result":{"message":"say \"hi\"\\\n\u0001"}})", Kind::UnexpectedResponse,
         R"(unexpected server response: unexpected 202 response: Some("say \"hi\"\\\n\u{1}"))"},
        {R"({"result":{"message":"x\u0085\u00e9"}})", Kind::UnexpectedResponse,
         "unexpected server response: unexpected 202 response: Some(\"x\\u{85}\u00e9\")"},
        {"", Kind::UnexpectedResponse, "unexpected server response: unexpected 202 response: None"},
        {R"({"message":"2FA_REQUIRED","result":null})", Kind::UnexpectedResponse,
         "unexpected server response: unexpected 202 response: None"},
        {R"({"result":{"message":7}})", Kind::UnexpectedResponse,
         "unexpected server response: unexpected 202 response: None"},
    };
    for (const Case& c : cases) {
        // Queued for one request only, so each login meets its own row's body although the
        // password is right.
        server.fail_next("/api/auth", 1, Failure::answer(202, c.body));
        auto outcome = client.login("alice", "secret");
        if (c.kind == Kind::Message) {
            ASSERT_TRUE(outcome.ok()) << c.body;
            ASSERT_FALSE(outcome->signed_in());
            auto step = outcome->two_factor();
            EXPECT_EQ(step->pre_auth_token + "|" + step->user_id, c.text);
            continue;
        }
        ASSERT_FALSE(outcome.ok()) << c.body;
        EXPECT_EQ(outcome.error().kind(), c.kind) << c.body;
        EXPECT_EQ(outcome.error().to_string(), c.text);
    }
}

TEST_F(ApiSession, TwoFactorStepSignsIn) {
    FakeUser bob;
    bob.username = "bob";
    bob.password = "pw";
    bob.totp_enabled = true;
    std::string bob_id = server.add_user(bob);

    auto outcome = client.login("bob", "pw");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_FALSE(outcome->signed_in());
    EXPECT_EQ(outcome->two_factor()->user_id, bob_id);
    // The right password alone yields no session: a refresh token appears only after the code is
    // accepted.
    EXPECT_FALSE(client.refresh_token());

    // A wrong code does not use up the pre-auth token: the same one is sent again below and
    // accepted.
    auto wrong = client.verify_2fa(outcome->two_factor()->pre_auth_token,
                                   velmar_test::totp_wrong(server.user(bob_id)->totp_secret));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().to_string(), "server returned 401: invalid code");

    // Computed right before it is sent, because a TOTP code is valid only for a short time window.
    std::string code = velmar_test::totp_now(server.user(bob_id)->totp_secret);
    auto user = client.verify_2fa(outcome->two_factor()->pre_auth_token, code);
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_EQ(user->username, "bob");
    EXPECT_TRUE(client.refresh_token());
    auto log = server.requests_to("/api/auth/2fa/verify");
    ASSERT_EQ(log.size(), 2u);
    // Index 1 is the accepted attempt; index 0 is the one with the wrong code.
    EXPECT_EQ(Json::parse(log[1].body),
              (Json{{"pre_auth_token", outcome->two_factor()->pre_auth_token}, {"code", code}}));
    EXPECT_FALSE(log[1].has_header("Cookie"));
}

TEST_F(ApiSession, TokensOfAnAnswerThatThenFailsAreKept) {
    // A user record without "username", with the cookies set.
    server.fail_next("/api/auth", 1,
                     Failure::answer(200, R"({"result":{"id":"5"}})",
                                     {{"Content-Type", "application/json"},
                                      {"Set-Cookie", "Authorization=a1"},
                                      {"Set-Cookie", "RefreshToken=r1"}}));
    auto outcome = client.login("alice", "secret");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), Kind::UnexpectedResponse);
    // The cookies are taken from the headers even though the body then fails to parse, so the
    // caller gets an error and the client still holds both tokens.
    EXPECT_EQ(client.cookie_header(), "Authorization=a1; RefreshToken=r1");

    // The real sign-in answer, cut in the middle of its body.
    server.fail_next("/api/auth", 1, Failure::drop_mid_body());
    // The headers arrive before the cut, so the tokens of this answer replace a1 and r1.
    outcome = client.login("alice", "secret");
    ASSERT_FALSE(outcome.ok());
    ASSERT_EQ(outcome.error().kind(), Kind::Network);
    EXPECT_EQ(outcome.error().network_error()->kind, NetworkKind::Body);
    // A body cut short is of kind Network, yet is_network() is false for it, because the server
    // had already begun to answer.
    EXPECT_FALSE(outcome.error().is_network());
    ASSERT_TRUE(client.refresh_token());
    EXPECT_NE(client.refresh_token(), "r1");
    // Those tokens are the server's own: they work.
    EXPECT_TRUE(client.account("@me").ok());
}

TEST_F(ApiSession, ExpiredAccessTokenIsRefreshedOnceAndTheRequestRepeated) {
    sign_in();
    // Copied before the call, since the refresh replaces the token and the check on the refresh's
    // cookie needs the old one.
    std::string old_refresh = *client.refresh_token();
    server.expire_access_tokens();

    auto account = client.account("@me");
    ASSERT_TRUE(account.ok()) << account.error();
    EXPECT_EQ(account->id, alice_id);
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/users/@me", "POST /api/auth/refresh",
                                                 "GET /api/users/@me"}));
    auto log = server.requests();
    EXPECT_NE(log[1].header("Cookie").find("RefreshToken=" + old_refresh), std::string::npos);
    EXPECT_FALSE(log[1].has_header("Content-Type"));
    // The repeated request builds its Cookie header from the new tokens. Replaying the first
    // header would send the expired access token again.
    EXPECT_NE(log[2].header("Cookie"), log[0].header("Cookie"));
    EXPECT_EQ(log[2].header("Cookie"), *client.cookie_header());
    EXPECT_NE(client.refresh_token(), old_refresh);
}

// The server spends a refresh token when it is used: a second refresh with it would be refused
// and would sign the device out.
TEST_F(ApiSession, RequestsRefusedTogetherRefreshOnceAndAllGoOn) {
    // One of the four requests does the refresh, so the other three are expected to wait for it.
    constexpr std::size_t kRequests = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waiting = 0;
    auto settings = server.client_settings();
    // The client calls this hook from the thread of a request that finds a refresh under way. The
    // counter is therefore changed under the mutex, and the test thread is woken after the lock is
    // released.
    settings.on_refresh_wait = [&] {
        {
            std::lock_guard lock(mutex);
            ++waiting;
        }
        changed.notify_all();
    };
    // The hook can only be given at creation, so the fixture's client is replaced, and this must
    // come before sign_in() for the tokens to land in the new one.
    client = std::move(ApiClient::create(server.base_url(), std::move(settings))).value();
    sign_in();
    server.expire_access_tokens();
    // Holding the refresh keeps it in flight until the others have had their 401. Otherwise it
    // could finish early, and a late request would start with the new token and prove nothing.
    server.fail_next("/api/auth/refresh", 1, Failure::held());
    std::vector<std::future<bool>> answers;
    for (std::size_t i = 0; i < kRequests; ++i)
        answers.push_back(
            std::async(std::launch::async, [&] { return client.account("@me").ok(); }));
    ASSERT_TRUE(server.wait_until_held());
    // Every other request, answered 401 too, has found the refresh under way.
    bool all_wait = false;
    {
        std::unique_lock lock(mutex);
        // The time limit turns a missing waiter into a failed check instead of a hang. The result
        // is only stored here and checked after release_held(), so the four calls can finish
        // either way.
        all_wait = changed.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return waiting == kRequests - 1; });
    }
    server.release_held();

    EXPECT_TRUE(all_wait) << waiting << " requests waited for the refresh";
    for (auto& answer : answers) EXPECT_TRUE(answer.get());
    EXPECT_EQ(server.requests_to("/api/auth/refresh").size(), 1u);
    EXPECT_TRUE(client.refresh_token());
    EXPECT_TRUE(client.account("@me").ok());
}

TEST_F(ApiSession, RestoredRefreshTokenAloneResumesTheSession) {
    auto [access, refresh] = server.issue_tokens(alice_id);
    client.restore_refresh_token(refresh);
    auto account = client.account("@me");
    ASSERT_TRUE(account.ok()) << account.error();
    auto log = server.requests();
    // The three requests are the refused GET, the refresh and the repeated GET.
    ASSERT_EQ(log.size(), 3u);
    // No Authorization part: the first request goes out with the refresh token alone, and its 401
    // is what starts the refresh.
    EXPECT_EQ(log[0].header("Cookie"), "RefreshToken=" + refresh);
}

TEST_F(ApiSession, A401WithoutRefreshTokenIsAnsweredAsItIs) {
    auto account = client.account("@me");
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error().to_string(), "server returned 401: unauthorized");
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/users/@me"});
    // An explicit refresh without a token reports NotSignedIn, whereas the account call above
    // passes on the server's own 401.
    EXPECT_EQ(client.refresh_session().error().kind(), Kind::NotSignedIn);
}

TEST_F(ApiSession, FailedRefreshAnswersTheFirst401AndKeepsItsCookies) {
    sign_in();
    server.expire_access_tokens();
    server.revoke_refresh_tokens();
    // The distinct text tells the two refusals apart: the caller must see this one and not the
    // answer to the refresh.
    server.fail_next("/api/users/@me", 1, Failure::with_status(401, "first answer"));
    auto account = client.account("@me");
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error().to_string(), "server returned 401: first answer");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/users/@me", "POST /api/auth/refresh"}));
    // The refused refresh cleared both cookies.
    EXPECT_FALSE(client.cookie_header());
}

// A refresh that gets no verdict from the server is that failure, never the first 401: a sync
// meeting a gateway's 503 on the refresh must not tell the user the session expired.
TEST_F(ApiSession, RefreshWithoutTheServersVerdictIsItsOwnFailure) {
    struct Case {
        const char* name;
        Failure failure;
        std::string expected;
    };
    // The last row shows that status 401 alone is no verdict: its body is a proxy's HTML, not the
    // server's JSON, so the session is kept and the text falls back to "request failed".
    const Case cases[] = {
        {"503", Failure::with_status(503, "maintenance"), "server returned 503: maintenance"},
        {"page with status 200", Failure::html_page(),
         "unexpected server response: the answer is not the server's JSON"},
        {"401 page of a proxy",
         Failure::answer(401, "<html>portal</html>", {{"Content-Type", "text/html"}}),
         "server returned 401: request failed"},
    };
    sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round, because the successful call that ends the round before has
        // refreshed the access token.
        server.expire_access_tokens();
        server.fail_next("/api/auth/refresh", 1, c.failure);
        auto account = client.account("@me");
        ASSERT_FALSE(account.ok());
        EXPECT_EQ(account.error().to_string(), c.expected);
        EXPECT_FALSE(account.error().is_refusal());
        // The token the failed refresh could not spend still works once the server is back.
        EXPECT_TRUE(client.account("@me").ok());
    }
    server.expire_access_tokens();
    // A 400 with the server's own message is a verdict on the token, unlike the rows above, so the
    // caller gets the first 401 and not the 400.
    server.fail_next("/api/auth/refresh", 1, Failure::with_status(400, "bad token"));
    auto refused = client.account("@me");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status(), 401);
    EXPECT_TRUE(refused.error().is_refusal());
}

TEST_F(ApiSession, A401AfterTheRefreshIsNotRefreshedAgain) {
    sign_in();
    // Two failures are queued: one for the first GET and one for its repeat after a refresh that
    // succeeds. A client that kept refreshing would log more than three requests.
    server.fail_next("/api/users/@me", 2, Failure::with_status(401, "still no"));
    auto account = client.account("@me");
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error().to_string(), "server returned 401: still no");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/users/@me", "POST /api/auth/refresh",
                                                 "GET /api/users/@me"}));
}

TEST_F(ApiSession, A403IsNotRefreshed) {
    sign_in();
    server.fail_next("/api/users/@me", 1, Failure::with_status(403, "forbidden"));
    EXPECT_EQ(client.account("@me").error().status(), 403);
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/users/@me"});
}

TEST_F(ApiSession, LogoutAlwaysEndsSignedOut) {
    sign_in();
    client.logout();
    EXPECT_FALSE(client.cookie_header());
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/auth/logout"});

    // Nothing is expected to listen on port 9 of the loopback address, so this logout cannot reach
    // a server and must still drop the restored token.
    ApiClient unreachable =
        ApiClient::create("http://127.0.0.1:9", server.client_settings()).value();
    unreachable.restore_refresh_token("r");
    unreachable.logout();
    EXPECT_FALSE(unreachable.cookie_header());
}

TEST_F(ApiSession, UpdateUserSendsCurrentValuesForWhatTheEditLeavesOut) {
    sign_in();
    velmar_core::account::UserEdit edit;
    edit.totp_forced = true;
    auto updated = client.update_user("@me", edit);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_TRUE(updated->totp_forced);
    // The first GET supplies the values the edit leaves out, the PATCH sends them together with
    // the change, and the second GET reads the record returned to the caller.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/users/@me", "PATCH /api/users/@me",
                                                 "GET /api/users/@me"}));
    Json body = Json::parse(server.requests()[1].body);
    // There is no "avatar" key, since the edit does not set one; the other fields come from the
    // account just read.
    EXPECT_EQ(body, (Json{{"username", "alice"},
                          {"firstname", "Alice"},
                          {"lastname", "Liddell"},
                          {"email", "alice@example.org"},
                          {"type", 1},
                          {"totp_forced", true}}));

    server.clear_requests();
    edit = {};
    edit.firstname = "Alicia";
    // An empty string counts as a value that is set, so it is sent, unlike an avatar left out of
    // the edit.
    edit.avatar = "";
    updated = client.update_user(alice_id, edit);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->firstname, "Alicia");
    body = Json::parse(server.requests()[1].body);
    EXPECT_EQ(body["avatar"], "");
    // Not set in this edit: the value was stored by the first update and read back before the
    // PATCH.
    EXPECT_EQ(body["totp_forced"], true);
}

TEST_F(ApiSession, UpdateUserStopsWhenTheFirstReadFails) {
    sign_in();
    // Without the current values the PATCH body cannot be filled in, so the 404 on the read ends
    // the call before anything is written.
    auto updated = client.update_user("999", {});
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().to_string(), "server returned 404: user not found");
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/users/999"});
}

}  // namespace
