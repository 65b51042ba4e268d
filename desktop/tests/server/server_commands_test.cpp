/*
 * Exercises signing in, restoring at start, opening offline, signing out and resetting the PIN
 * against the test server. What outlives a session is on disk: the account's database, the saved
 * refresh token and last_server.txt, all tied to one account key. The tests imitate a restart by
 * clearing state.session and leaving those files, then check which of them a call reads, replaces
 * or deletes. A token is given up when the server itself refuses it or the database belongs to
 * someone else, not when the server merely fails to answer.
 */
#include "server/server_commands.hpp"

#include <gtest/gtest.h>

#include "data/db_path.hpp"
#include "data/local.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "server/sessions.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace velmar_lib;
using velmar_test::error_text;
using velmar_test::Failure;
using velmar_test::must;
using velmar_test::read_file;
using velmar_test::write_file;

class LoginTest : public velmar_test::ServerTest {};

TEST_F(LoginTest, PasswordAloneMakesTheSessionCurrent) {
    std::string id = add_user("Anna", "secret");
    LoginResult result = must(login(state, url() + "/", "Anna", "secret"));
    EXPECT_EQ(result.to_json_text(),
              R"({"status":"ok","user":{"id":")" + id + R"(","username":"Anna"}})");
    // The server got the name as typed; only the scope is trimmed and lower-cased.
    EXPECT_EQ(velmar_core::api::Json::parse(server.requests_to("/api/auth").at(0).body)["username"],
              "Anna");
    EXPECT_EQ(must(current_scoped(state)).scope, account("anna"));
    EXPECT_EQ(last_server(), account("anna"));
    EXPECT_FALSE(saved_token("anna").empty());
}

// Every file the data folder holds, by name.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    // Entries include folders as well as files. Names are relative to the given folder, so its own
    // path can't cause a match.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    return names;
}

// Goes through three ways to fail, a wrong password, an unreachable server and a wrong second
// factor, and expects no database and no last server after them.
TEST_F(LoginTest, FailedSignInsLeaveNoDatabase) {
    std::string id = add_user("anna", "secret", true);
    add_user("bob", "secret");
    EXPECT_EQ(error_text(login(state, url(), "bob", "wrong")),
              "server returned 401: invalid username or password");
    server.stop_listening();
    // Comparing rfind from position 0 with 0 tests for a prefix; the rest of the message depends
    // on the network library.
    EXPECT_EQ(error_text(login(state, url(), "bob", "secret")).rfind("network error: ", 0), 0u);
    server.resume_listening();
    // A second factor that never comes.
    LoginResult two = must(login(state, url(), "anna", "secret"));
    ASSERT_TRUE(std::get_if<LoginResult::TwoFactor>(&two.outcome));
    EXPECT_FALSE(verify_2fa(state, std::get<LoginResult::TwoFactor>(two.outcome).pre_auth_token,
                            wrong_code_of(id))
                     .ok());
    EXPECT_FALSE(current(state).ok());
    EXPECT_FALSE(std::filesystem::exists(db_of("anna")));
    EXPECT_FALSE(std::filesystem::exists(db_of("bob")));
    EXPECT_FALSE(std::filesystem::exists(dir / "last_server.txt"));

    // The token from before the wrong code still works, and only now is the database created.
    must(verify_2fa(state, std::get<LoginResult::TwoFactor>(two.outcome).pre_auth_token,
                    code_of(id)));
    EXPECT_TRUE(std::filesystem::exists(db_of("anna")));
}

TEST_F(LoginTest, PasswordInTheAddressNamesNoFile) {
    add_user("anna", "secret");
    std::string typed = url();
    typed.insert(typed.find("://") + 3, "bob:S3cret@");
    must(login(state, typed + "/", "anna", "secret"));
    EXPECT_EQ(last_server(), account("anna"));
    for (const std::string& name : files_in(dir))
        EXPECT_EQ(name.find("S3cret"), std::string::npos) << name;
    EXPECT_EQ(read_file(dir / "last_server.txt").find("S3cret"), std::string::npos);
}

// The half-finished login waits in state.pending_login. A wrong code keeps it, the right one
// empties it and makes the session current.
TEST_F(LoginTest, SecondFactorWaitsAndAWrongCodeKeepsThePair) {
    std::string id = add_user("anna", "secret", true);
    EXPECT_EQ(error_text(verify_2fa(state, "x", "1")), "no login in progress");

    LoginResult first = must(login(state, url(), "anna", "secret"));
    const auto* two = std::get_if<LoginResult::TwoFactor>(&first.outcome);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->user_id, id);
    // The account key is already settled at this point, although no session is current yet.
    EXPECT_EQ(state.pending_login.get()->scope, account("anna"));
    EXPECT_FALSE(current(state).ok());

    EXPECT_EQ(error_text(verify_2fa(state, two->pre_auth_token, wrong_code_of(id))),
              "server returned 401: invalid code");
    ASSERT_TRUE(state.pending_login.get());

    velmar_core::model::UserInfo user = must(verify_2fa(state, two->pre_auth_token, code_of(id)));
    EXPECT_EQ(user.id, id);
    EXPECT_FALSE(state.pending_login.get());
    EXPECT_EQ(must(current_scoped(state)).scope, account("anna"));
    EXPECT_EQ(last_server(), account("anna"));
    EXPECT_FALSE(saved_token("anna").empty());
}

// Restoring reads only what earlier calls left on disk, so the tests prepare those files and clear
// the session in memory first.
class RestoreTest : public velmar_test::ServerTest {
protected:
    std::optional<Restored> restore() { return must(restore_session(state)); }
    // Only adds pieces: a false flag leaves alone whatever an earlier call made. last_server.txt
    // is written each time.
    void local_storage(bool with_pin, bool with_db) {
        std::filesystem::path profile = must(lock_dir(true));
        if (with_pin) must(lock::set_pin(profile, "654321"));
        // A second call must not create the local user again in a database that already exists.
        if (with_db && !std::filesystem::exists(dir / "notes-local.db")) {
            auto session = must(open_local_session(state));
            must(session->create_local_user("Лиса"));
        }
        // The trailing newline has to be ignored when the file is read back.
        write_file(dir / "last_server.txt", "local\n");
    }
};

TEST_F(RestoreTest, NothingSaved) { EXPECT_FALSE(restore()); }

// Lock and database are both required. Each is left out once, and only with both in place does the
// restore succeed.
TEST_F(RestoreTest, LocalStorageNeedsItsLockAndItsDatabase) {
    local_storage(true, false);
    EXPECT_FALSE(restore());
    local_storage(false, true);
    // The first call's lock is still there, so it has to be removed to leave the database alone.
    std::filesystem::remove(must(lock_dir(true)) / "lock.json");
    EXPECT_FALSE(restore());
    local_storage(true, true);
    std::optional<Restored> restored = restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->server_url, "local");
    EXPECT_FALSE(restored->offline);
    EXPECT_TRUE(must(current(state))->is_local());
}

TEST_F(RestoreTest, OtherLetterCaseIsAFormerAddress) {
    // Lock and database are in place, so the capital letter is the only reason for the refusal
    // below.
    local_storage(true, true);
    write_file(dir / "last_server.txt", "Local");
    EXPECT_FALSE(restore());
}

TEST_F(RestoreTest, SavedTokenSignsInAgain) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    std::string before = saved_token("anna");
    // Drops the session from memory as a restart would; the token and the database stay on disk.
    state.session.set({});
    std::optional<Restored> restored = restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->user.username, "anna");
    EXPECT_EQ(restored->server_url, url());
    EXPECT_FALSE(restored->offline);
    // The token was spent by the refresh; its successor is the one kept.
    EXPECT_NE(saved_token("anna"), before);
    EXPECT_EQ(saved_token("anna"), must(current(state))->refresh_token());
}

TEST_F(RestoreTest, NoSavedTokenLeavesTheVaultAlone) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    // Only anna's entry is removed. The unrelated one must survive a restore that finds nothing to
    // use.
    tokens::remove(dir, account("anna"));
    EXPECT_TRUE(tokens::save(dir, "other", "kept"));
    state.session.set({});
    EXPECT_FALSE(restore());
    EXPECT_EQ(tokens::load(dir, "other"), "kept");
}

TEST_F(RestoreTest, RefusedTokenIsDeleted) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    state.session.set({});
    server.revoke_refresh_tokens();
    // Said as an ended session, with what the sign-in card needs to be filled in again.
    std::optional<Restored> ended = restore();
    // The result has a value although nobody is signed in: it carries the name and the address,
    // and ended tells it apart from a real restore.
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ended);
    EXPECT_EQ(ended->user.username, "anna");
    EXPECT_EQ(ended->server_url, url());
    EXPECT_NE(ended->to_json_text().find("\"ended\":true"), std::string::npos);
    EXPECT_EQ(saved_token("anna"), "");
    EXPECT_FALSE(current(state).ok());
    // The next start has no token left, and nothing to say.
    EXPECT_FALSE(restore());
}

// Checks two kinds of outage, a server that answers 503 and one that does not listen. In both the
// notes open offline and the token stays for a later attempt.
TEST_F(RestoreTest, UnavailableServerRestoresOfflineAndKeepsTheToken) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    std::string token = saved_token("anna");
    state.session.set({});

    server.fail_next("/api/users/@me", 1, Failure::with_status(503, "maintenance"));
    std::optional<Restored> restored = restore();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->offline);
    EXPECT_EQ(saved_token("anna"), token);
    state.session.set({});

    server.stop_listening();
    restored = restore();
    server.resume_listening();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->offline);
    EXPECT_EQ(restored->user.username, "anna");
    EXPECT_EQ(saved_token("anna"), token);
    // The offline session holds the token too, so it has what it needs to sign in once the server
    // is back.
    EXPECT_EQ(must(current(state))->refresh_token(), token);
}

// At start the client holds only the refresh token, so @me is answered 401 and the refresh is
// the first real question; a failure there or a page instead of @me is no verdict on the token.
TEST_F(RestoreTest, FailureWithoutTheServersVerdictKeepsTheToken) {
    // Each case is a path and the failure it answers with. The 401 page shows that the status
    // alone is not enough: without the server's own kind of answer it does not count as a refusal.
    struct Case {
        const char* name;
        const char* path;
        Failure failure;
    };
    const Case cases[] = {
        {"503 on the refresh", "/api/auth/refresh", Failure::with_status(503, "maintenance")},
        {"502 on the refresh", "/api/auth/refresh", Failure::with_status(502, "bad gateway")},
        {"dropped refresh", "/api/auth/refresh", Failure::drop_before_answer()},
        {"page answering the refresh", "/api/auth/refresh", Failure::html_page()},
        {"401 page of a proxy", "/api/auth/refresh",
         Failure::answer(401, "<html>sign in to the network</html>",
                         {{"Content-Type", "text/html"}})},
        {"page answering @me", "/api/users/@me", Failure::html_page()},
    };
    add_user("anna", "secret");
    sign_in("anna", "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts like a fresh launch, without the offline session the previous one
        // opened.
        state.session.set({});
        std::string token = saved_token("anna");
        // More than one: libcurl sends a request again on its own when a kept connection drops.
        server.fail_next(c.path, 3, c.failure);
        std::optional<Restored> restored = restore();
        // Failures that were not used up would otherwise hit the next case's requests.
        server.clear_failures();
        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->offline);
        EXPECT_EQ(restored->user.username, "anna");
        EXPECT_EQ(saved_token("anna"), token);
        EXPECT_EQ(must(current(state))->refresh_token(), token);
    }
}

TEST_F(RestoreTest, DatabaseOfAnotherAccountDeletesTheToken) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    state.session.set({});
    // The session was dropped before its database is replaced. The new one has the same address
    // and name but another user id, so the id alone decides whose it is.
    std::filesystem::remove(db_of("anna"));
    seed_database(db_of("anna"), url(), "999999999999999", "anna");
    EXPECT_FALSE(restore());
    EXPECT_EQ(saved_token("anna"), "");
}

// Everything is stored under the bare address: database, token and last server. The restore has to
// move all of it to the account key before it signs in.
TEST_F(RestoreTest, FormerAddressIsAdoptedFirst) {
    std::string id = add_user("anna", "secret");
    std::filesystem::path former = db_path::db_path(dir, url());
    seed_database(former, url(), id, "anna");
    auto [access, refresh] = server.issue_tokens(id);
    EXPECT_TRUE(tokens::save(dir, url(), refresh));
    write_file(dir / "last_server.txt", url());

    std::optional<Restored> restored = restore();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->offline);
    EXPECT_FALSE(std::filesystem::exists(former));
    EXPECT_EQ(last_server(), account("anna"));
    EXPECT_FALSE(tokens::load(dir, url()));
}

class OfflineTest : public velmar_test::ServerTest {};

// The name is looked up without regard to case or outer spaces, but the answer is spelled as the
// server has it. No match and a blank name both give an empty result, not an error.
TEST_F(OfflineTest, OfflineUserAnswersTheNameTheServerSpelled) {
    add_user("Anna", "secret");
    EXPECT_FALSE(must(offline_user(state, url(), "anna")));
    sign_in("Anna", "secret");
    EXPECT_EQ(must(offline_user(state, url(), " anna ")), "Anna");
    EXPECT_FALSE(must(offline_user(state, url(), "   ")));
    EXPECT_FALSE(must(offline_user(state, url(), "bob")));
}

// The order of the checks matters: without a PIN the caller is not told whether notes of this
// server exist.
TEST_F(OfflineTest, OpenOfflineAsksForThePinFirst) {
    EXPECT_EQ(error_text(open_offline(state, url(), "anna")),
              "a PIN is required to open the notes without the server");
    set_server_pin();
    EXPECT_EQ(error_text(open_offline(state, url(), "anna")),
              "there are no notes of this server on this computer");
}

TEST_F(OfflineTest, OpenOfflineRestoresTheToken) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    std::string token = saved_token("anna");
    state.session.set({});
    set_server_pin();
    // With the server down, the success below can come only from what is stored on this computer.
    server.stop_listening();
    // The typed name differs in case from the stored one, yet it leads to the same account and
    // token.
    Restored restored = must(open_offline(state, url(), "Anna"));
    server.resume_listening();
    EXPECT_TRUE(restored.offline);
    EXPECT_EQ(restored.server_url, url());
    EXPECT_EQ(must(current(state))->refresh_token(), token);
    EXPECT_EQ(last_server(), account("anna"));
}

class LogoutTest : public velmar_test::ServerTest {};

// A local session has no account on a server, so nothing is sent, and last_server.txt is deleted.
TEST_F(LogoutTest, LocalStorageForgetsLastServer) {
    auto session = must(open_local_session(state));
    must(session->create_local_user("Лиса"));
    state.session.set({session, "local"});
    write_file(dir / "last_server.txt", "local");
    must(logout(state));
    EXPECT_FALSE(current(state).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "last_server.txt"));
    EXPECT_TRUE(server.requests().empty());
    // Signing out with nothing open succeeds as well.
    must(logout(state));
}

// A sign-out that never reaches the server still ends the account on this computer.
TEST_F(LogoutTest, UnreachableServerStillForgetsTheToken) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    server.stop_listening();
    must(logout(state));
    server.resume_listening();
    EXPECT_FALSE(current(state).ok());
    EXPECT_EQ(saved_token("anna"), "");
    // Unlike with the local storage, the last server is remembered, while the token is gone.
    EXPECT_EQ(last_server(), account("anna"));
    // The server listens again, so the empty result comes from the missing token and not from the
    // network.
    EXPECT_FALSE(restore_session(state).value());
}

TEST_F(LogoutTest, ReachableServerRevokesTheToken) {
    add_user("anna", "secret");
    sign_in("anna", "secret");
    must(logout(state));
    EXPECT_EQ(server.requests_to("/api/auth/logout").size(), 1u);
    EXPECT_EQ(saved_token("anna"), "");
}

// bob is signed in and a PIN is set directly in the data folder. lock_reset checks the account's
// password through a temporary sign-in, then writes the new PIN.
class LockResetTest : public velmar_test::ServerTest {
protected:
    void SetUp() override {
        anna_id = add_user("anna", "secret", true);
        add_user("bob", "bobpw");
        sign_in("bob", "bobpw");
        must(lock::set_pin(dir, "111111"));
    }
    std::string lock_file() const { return read_file(dir / "lock.json"); }
    std::string anna_id;
};

TEST_F(LockResetTest, TwoFactorAccountConfirmsByPasswordAlone) {
    // The reset applies to whoever is signed in, so bob has to make way for anna, who has a second
    // factor.
    state.session.set({});
    LoginResult two = must(login(state, url(), "anna", "secret"));
    must(verify_2fa(state, std::get<LoginResult::TwoFactor>(two.outcome).pre_auth_token,
                    code_of(anna_id)));
    std::string before = lock_file();
    // Cleared after the sign-in, whose own 2FA request would otherwise be counted.
    server.clear_requests();
    must(lock_reset(state, "secret", "222222"));
    EXPECT_NE(lock_file(), before);
    EXPECT_TRUE(server.requests_to("/api/auth/2fa/verify").empty());
    // The temporary sign-in is ended on the server as soon as it has served its purpose.
    EXPECT_EQ(server.requests_to("/api/auth/logout").size(), 1u);
}

TEST_F(LockResetTest, WrongPasswordKeepsTheLock) {
    std::string before = lock_file();
    EXPECT_EQ(error_text(lock_reset(state, "nope", "222222")),
              "server returned 401: invalid username or password");
    EXPECT_EQ(lock_file(), before);
}

// The PIN's length is checked last: five digits fail only after the password was accepted and the
// temporary session signed out, so the request counts are 1 and 1.
TEST_F(LockResetTest, ShortPinIsRefusedAfterBothCalls) {
    std::string before = lock_file();
    server.clear_requests();
    EXPECT_EQ(error_text(lock_reset(state, "bobpw", "22222")), "PIN: ровно 6 цифр");
    EXPECT_EQ(server.requests_to("/api/auth").size(), 1u);
    EXPECT_EQ(server.requests_to("/api/auth/logout").size(), 1u);
    EXPECT_EQ(lock_file(), before);
    // The session in use was not touched by the temporary sign-in.
    EXPECT_TRUE(must(current(state))->user());
}

// The password is a valid one, but without a session there is no account to check it against.
TEST_F(LockResetTest, NeedsASignedInUser) {
    state.session.set({});
    EXPECT_EQ(error_text(lock_reset(state, "bobpw", "222222")), "not signed in");
}

}  // namespace
