/*
 * Pins down how server JSON becomes accounts, sessions and two-factor data, how argument objects
 * are read, and which requests the client sends for account operations. Server data is read
 * leniently, with ill-typed members falling back to defaults, while arguments are read strictly
 * and refused with exact messages. The first tests call the parsers directly on JSON values. The
 * later ones share a fixture that signs a client in to a fake server, clears the request log, and
 * then compares the logged requests, in order, with the expected ones.
 */
#include "velmar_core/account.hpp"

#include <gtest/gtest.h>

#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/totp.hpp"
#include "velmar_core/api.hpp"
#include "velmar_core/db.hpp"

namespace {

using nlohmann::json;
using velmar_core::account::parse_account;

// A numeric id becomes its decimal text, 17 to "17", and members the server left out get empty,
// zero or false rather than failing the read.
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

// Two keys change their name on the way through: "type" comes out as "kind" and
// "created_timestamp" as "created". The unknown "extra" is dropped, and a negative time is kept as
// it is.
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
    // Compared as text, so the order of the keys is part of what is checked.
    EXPECT_EQ(
        account->to_json_text(),
        R"({"id":"9","username":"u","firstname":"F","lastname":"L","email":"e@x",)"
        R"("avatar":"a.png","role":2,"kind":3,"totp_enabled":true,"totp_forced":true,"created":-5})");
}

// Nothing is converted between JSON types: the string "2" and the float 2.0 are not integers, and
// 1 and "true" are not booleans. The created value is 2^64 - 1, too large for a signed 64-bit
// integer, and must read as 0 instead of wrapping round to -1.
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

// The id is the one member without a default. Empty, absent and null ids, and values that are not
// objects at all, give the same error text.
TEST(Account, AUserWithoutAnIdIsRefused) {
    for (const json& bad : {json{{"id", ""}, {"username", "u"}}, json{{"username", "u"}},
                            json{{"id", nullptr}}, json::array(), json("17")}) {
        auto account = parse_account(bad);
        ASSERT_FALSE(account.ok()) << bad.dump();
        EXPECT_EQ(account.error().to_string(), "unexpected server response: a user without an id");
    }
}

// Built by hand and not parsed, to show that members left at their defaults are still written and
// that quotes and line breaks are escaped.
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

namespace {

using velmar_core::account::Account;
using velmar_core::account::NewAccount;
using velmar_core::account::parse_sessions;
using velmar_core::account::ServerSession;
using velmar_core::account::UserEdit;

// Makes a session that passes the filter unless extra says otherwise. The update comes last, so a
// case can replace even "active" or the id.
json entry(std::string id, json extra = json::object()) {
    json e = {{"id", std::move(id)}, {"active", 1}};
    e.update(extra);
    return e;
}

std::vector<std::string> ids_of(const std::vector<ServerSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
}

// Only the integer 1 counts as active; true, "1" and 1.0 do not. A session counts as logged out
// when its logout stamp is an integer other than 0, negative ones included, while null and the
// string "3" leave it in the list.
TEST(Sessions, OnlyActiveEntriesThatWereNotLoggedOutAreKept) {
    struct Case {
        json extra;
        bool kept;
    };
    const Case cases[] = {
        {json::object(), true},
        {{{"active", true}}, false},
        {{{"active", "1"}}, false},
        {{{"active", 1.0}}, false},
        {{{"active", 0}}, false},
        {{{"active", nullptr}}, false},
        {{{"logout_timestamp", 0}}, true},
        {{{"logout_timestamp", nullptr}}, true},
        {{{"logout_timestamp", "3"}}, true},
        {{{"logout_timestamp", 3}}, false},
        {{{"logout_timestamp", -1}}, false},
    };
    for (const Case& c : cases) {
        // Each case is parsed in a list of its own, so the size alone tells whether it was kept.
        auto sessions = parse_sessions(json::array({entry("s", c.extra)}), std::nullopt);
        EXPECT_EQ(sessions.size(), c.kept ? 1u : 0u) << c.extra.dump();
    }
    // Written out because entry() would add "active".
    json missing_active = {{"id", "s"}};
    EXPECT_TRUE(parse_sessions(json::array({missing_active}), std::nullopt).empty());
    for (const json& not_a_list : {json::object(), json(nullptr), json("x")})
        EXPECT_TRUE(parse_sessions(not_a_list, "t").empty());
}

// last_used is the larger of the two stamps: a login at 9 and a refresh at 5 give 9. The address
// is read from the key "ip_adress", spelled just so. The refresh token serves only to find the
// current session and must not appear in the output.
TEST(Sessions, FieldsAndTheLaterOfTheTwoStamps) {
    auto sessions = parse_sessions(json::array({entry("7", {{"ip_adress", "10.0.0.1"},
                                                            {"user_agent", "velmar/1.8.0"},
                                                            {"location", "Riga"},
                                                            {"login_timestamp", 9},
                                                            {"last_refresh_timestamp", 5},
                                                            {"refresh_token", "secret-token"}})}),
                                   "other");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].to_json_text(),
              R"({"id":"7","ip":"10.0.0.1","user_agent":"velmar/1.8.0","location":"Riga",)"
              R"("logged_in":9,"last_used":9,"current":false})");
}

// The current session leads although its stamp of 50 is lower than most; then come 300, the two
// with 100 in their original order, and last "d", whose login stamp of -5 counts as 0.
TEST(Sessions, CurrentFirstThenLatestUseAndEqualKeysKeepTheirOrder) {
    json list = json::array(
        {entry("a", {{"last_refresh_timestamp", 100}}),
         entry("b", {{"last_refresh_timestamp", 300}}),
         entry("mine", {{"last_refresh_timestamp", 50}, {"refresh_token", "t"}}),
         entry("c", {{"last_refresh_timestamp", 100}}), entry("d", {{"login_timestamp", -5}})});
    auto sessions = parse_sessions(list, "t");
    EXPECT_EQ(ids_of(sessions), (std::vector<std::string>{"mine", "b", "a", "c", "d"}));
    EXPECT_TRUE(sessions[0].current);
    EXPECT_EQ(sessions[4].last_used, 0);

    // Without a token, or with the empty one, nothing is current.
    for (const std::optional<std::string>& token :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The added entry has an empty refresh token, which would match the empty token if the two
        // were simply compared.
        json with_empty = list;
        with_empty.push_back(entry("e", {{"refresh_token", ""}}));
        for (const auto& s : parse_sessions(with_empty, token)) EXPECT_FALSE(s.current);
    }
    // Compared byte for byte.
    EXPECT_FALSE(parse_sessions(list, "T")[0].current);
}

// An entry that cannot be read is left out without failing the whole list: here two values that
// are no objects and one user without an id. Something other than a list gives an empty result.
TEST(Accounts, ListSkipsWhatIsNoAccount) {
    json list = json::array({"x", {{"id", "2"}, {"username", "b"}}, {{"username", "a"}}, 5});
    auto accounts = velmar_core::account::parse_accounts(list);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].id, "2");
    for (const json& not_a_list : {json(nullptr), json::object()})
        EXPECT_TRUE(velmar_core::account::parse_accounts(not_a_list).empty());
    EXPECT_EQ(velmar_core::account::to_json_text(accounts), "[" + accounts[0].to_json_text() + "]");
}

// The names compare as anna, bob, bob, boris, boris2, ärger. "Bob" stays ahead of "bob" because
// equal keys keep their input order, a prefix sorts before the longer name, and "ä" comes last
// because its first UTF-8 byte is above all ASCII. Without lower-casing, "Bob" and "Boris" would
// come before "anna".
TEST(Accounts, ByUserNameIsLowerCaseUtf8ByteOrderAndStable) {
    std::vector<Account> accounts;
    for (auto [id, name] : {std::pair{"1", "Ärger"},
                            {"2", "boris2"},
                            {"3", "Bob"},
                            {"4", "anna"},
                            {"5", "Boris"},
                            {"6", "bob"}}) {
        Account a;
        a.id = id;
        a.username = name;
        accounts.push_back(a);
    }
    velmar_core::account::sort_by_username(accounts);
    std::vector<std::string> order;
    for (const auto& a : accounts) order.push_back(a.id + ":" + a.username);
    EXPECT_EQ(order, (std::vector<std::string>{"4:anna", "3:Bob", "6:bob", "5:Boris", "2:boris2",
                                               "1:Ärger"}));
}

// A missing qr_code_url reads as empty. Codes that are not strings are skipped one by one, while a
// lone string in place of the list gives no codes at all.
TEST(TwoFactor, SetUpAndBackupCodesAreReadLeniently) {
    auto setup = velmar_core::account::parse_totp_setup(json{{"secret", "S"}});
    EXPECT_EQ(setup.to_json_text(), R"({"secret":"S","qr_code_url":""})");
    using velmar_core::account::backup_codes;
    EXPECT_EQ(backup_codes(json{{"backup_codes", {"a1", 7, "b2", nullptr}}}),
              (std::vector<std::string>{"a1", "b2"}));
    EXPECT_TRUE(backup_codes(json{{"backup_codes", "a1"}}).empty());
    EXPECT_TRUE(backup_codes(json(nullptr)).empty());
}

// Turns a result into text for one comparison: the JSON error's message, "(read)" when reading
// succeeded, or "(other)" for a different kind of error. An unexpected outcome thus shows up in
// the failed comparison instead of reaching for an error that is not there.
std::string failure(const velmar_core::Result<UserEdit>& r) {
    return r.ok() ? "(read)" : r.error().json_error() ? r.error().json_error()->message : "(other)";
}
std::string failure(const velmar_core::Result<NewAccount>& r) {
    return r.ok() ? "(read)" : r.error().json_error() ? r.error().json_error()->message : "(other)";
}

// Each field of an edit is optional, so an empty object is a valid edit that sets nothing.
TEST(Arguments, EditReadsGivenFieldsAndRefusesIllTypedOnes) {
    auto empty = UserEdit::deserialize(json::object());
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->firstname || empty->kind || empty->avatar || empty->totp_forced);

    // An empty string and false are given values and must stay distinct from absent ones, while
    // null counts as absent. "role" is no field of an edit and is ignored, not refused.
    auto edit = UserEdit::deserialize(json{{"firstname", "Ф"},
                                           {"avatar", ""},
                                           {"kind", nullptr},
                                           {"totp_forced", false},
                                           {"role", 2}});
    ASSERT_TRUE(edit.ok());
    EXPECT_EQ(edit->firstname, "Ф");
    EXPECT_EQ(edit->avatar, "");
    EXPECT_FALSE(edit->kind);
    EXPECT_EQ(edit->totp_forced, false);

    // The fields may also come as an array, told apart by position: lastname is second, kind fifth
    // and totp_forced sixth. Null leaves a place unset, but each place must be there, as the
    // one-element case below shows.
    auto array = UserEdit::deserialize(json::array({nullptr, "L", nullptr, nullptr, 1, true}));
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->lastname, "L");
    EXPECT_EQ(array->kind, 1);
    EXPECT_EQ(array->totp_forced, true);

    // The messages are matched in full. An integer too large for i64 is an invalid value, whereas
    // a string or a float is an invalid type.
    const std::pair<json, std::string> refused[] = {
        {{{"kind", "1"}}, R"(invalid type: string "1", expected i64)"},
        {{{"kind", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
        {{{"kind", 18446744073709551615ULL}},
         "invalid value: integer `18446744073709551615`, expected i64"},
        {{{"email", 5}}, "invalid type: integer `5`, expected a string"},
        {{{"totp_forced", 1}}, "invalid type: integer `1`, expected a boolean"},
        {json::array({nullptr}), "invalid length 1, expected struct UserEdit with 6 elements"},
        {"x", R"(invalid type: string "x", expected struct UserEdit)"},
    };
    for (const auto& [value, text] : refused)
        EXPECT_EQ(failure(UserEdit::deserialize(value)), text);
}

// Unlike an edit, a new account has no optional fields: one missing key, a null or a short array
// refuses the whole value. Strings are kept as given, so the password " p " keeps its spaces.
TEST(Arguments, NewAccountNeedsEveryField) {
    json full = {{"username", "u"}, {"password", " p "}, {"email", ""},         {"firstname", "F"},
                 {"lastname", "L"}, {"kind", 0},         {"totp_forced", false}};
    auto user = NewAccount::deserialize(full);
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->password, " p ");

    auto array = NewAccount::deserialize(json::array({"u", "p", "e", "f", "l", 2, true}));
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->kind, 2);
    EXPECT_TRUE(array->totp_forced);

    json without_forced = full;
    without_forced.erase("totp_forced");
    // Null is a type error here, where an edit would take it as not given.
    json null_name = full;
    null_name["username"] = nullptr;
    const std::pair<json, std::string> refused[] = {
        {without_forced, "missing field `totp_forced`"},
        {null_name, "invalid type: null, expected a string"},
        {json::array({"u", "p", "e", "f", "l", 2}),
         "invalid length 6, expected struct NewAccount with 7 elements"},
        {json(nullptr), "invalid type: null, expected struct NewAccount"},
    };
    for (const auto& [value, text] : refused)
        EXPECT_EQ(failure(NewAccount::deserialize(value)), text);
}

}  // namespace

// The account operations of the client against the notes-server double.
namespace {

using velmar_core::api::ApiClient;
using velmar_test::Failure;
using velmar_test::FakeServer;
using velmar_test::FakeUser;
using velmar_test::must;

// Gives each test a fresh server with two users: "root" with role 2, and "anna" with the default
// role, who may change her own account but not list users.
class AccountRequests : public ::testing::Test {
protected:
    AccountRequests() {
        FakeUser admin;
        admin.username = "root";
        admin.password = "secret";
        admin.email = "root@example.org";
        admin.role = 2;
        admin_id = server.add_user(admin);
        FakeUser anna;
        anna.username = "anna";
        anna.password = "pw";
        anna.firstname = "Anna";
        anna_id = server.add_user(anna);
    }
    // The test clock is set through a free function and outlives the fixture, so it is reset here
    // to keep a fixed time from reaching later tests.
    ~AccountRequests() override { velmar_core::db::set_test_clock(std::nullopt); }

    // Clears the log after the login, so that index 0 is the first request the test itself causes.
    // A failed ASSERT_TRUE returns only from this helper; the calling test goes on, with the log
    // not cleared.
    void sign_in(const std::string& name, const std::string& password) {
        auto outcome = client.login(name, password);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        server.clear_requests();
    }
    // Method and target only; tests that care about a body read it from the server's log.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    FakeServer server;
    // Must stay declared after server, which its initializer uses. The users are added later, in
    // the constructor's body, so the client exists before them.
    ApiClient client = server.make_client();
    std::string admin_id, anna_id;
};

// An empty current password is still sent and left to the server to refuse, and the spaces of the
// new one arrive untouched. The second call names the user by id instead of "@me", which changes
// only the path.
TEST_F(AccountRequests, PasswordBodyIsSentAsGivenAndAWrongCurrentOneRefused) {
    sign_in("anna", "pw");
    auto wrong = client.set_password("@me", "", " new ");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().to_string(), "server returned 400: current password is incorrect");
    EXPECT_EQ(server.requests().at(0).body, R"({"current_password":"","password":" new "})");
    must(client.set_password(anna_id, "pw", " new "));
    EXPECT_EQ(server.user(anna_id)->password, " new ");
    EXPECT_EQ(requests(), (std::vector<std::string>{"PATCH /api/users/@me/password",
                                                    "PATCH /api/users/" + anna_id + "/password"}));
}

// Slashes and question marks in an id are percent-encoded, so "5/password" asks for an odd user
// and does not reach the password route. Dots are not changed by percent-encoding, and "." and
// ".." have a meaning of their own in paths, so they are refused like the empty id, before
// anything is sent.
TEST_F(AccountRequests, IdsAreOnePathSegmentAndAnEmptyOneSendsNothing) {
    sign_in("anna", "pw");
    auto odd = client.account("5/password");
    EXPECT_EQ(odd.error().to_string(), "server returned 404: user not found");
    auto query = client.set_password("1?x", "a", "b");
    EXPECT_FALSE(query.ok());
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/users/5%2Fpassword",
                                                    "PATCH /api/users/1%3Fx/password"}));
    server.clear_requests();
    for (const char* bad : {"", ".", ".."}) {
        auto refused = client.clear_avatar(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), velmar_core::error::Kind::Network);
        EXPECT_NE(refused.error().to_string().find("invalid id for a request path"),
                  std::string::npos);
        // Setting a picture starts with an upload whose path has no id in it, so the id has to be
        // checked before that; the empty log below proves it.
        EXPECT_FALSE(client.set_avatar(bad, "a.png", "image/png", "png").ok());
    }
    EXPECT_TRUE(server.requests().empty());
}

// Setting a picture takes four requests: the upload, a read of the account, the change, and a
// second read that supplies the returned account. The avatar member holds the clock's time as
// text, not a file name.
TEST_F(AccountRequests, PictureIsUploadedThenStampedOnTheAccount) {
    sign_in("anna", "pw");
    velmar_core::db::set_test_clock(1700000000123);
    auto account = must(client.set_avatar("@me", "ф.png", "image/png", "PNG"));
    EXPECT_EQ(account.avatar, "1700000000123");
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /api/resources/avatar", "GET /api/users/@me",
                                        "PATCH /api/users/@me", "GET /api/users/@me"}));
    const velmar_test::LoggedRequest upload = server.requests().at(0);
    EXPECT_NE(upload.body.find("name=\"file\"; filename=\"ф.png\""), std::string::npos);
    EXPECT_NE(upload.body.find("Content-Type: image/png"), std::string::npos);

    // At clock 0 the stamp is "1" and not "0". Clearing the picture leaves the empty string, so
    // the two states stay distinct.
    velmar_core::db::set_test_clock(0);
    EXPECT_EQ(must(client.set_avatar("@me", "a.png", "image/png", "PNG")).avatar, "1");
    EXPECT_EQ(must(client.clear_avatar("@me")).avatar, "");
}

// An expired token costs one refresh and one repeat of the upload. Only the first three requests
// are checked here, as the reads and the change of the account follow them.
TEST_F(AccountRequests, PictureUploadRefreshesOnceOn401) {
    sign_in("anna", "pw");
    server.expire_access_tokens();
    EXPECT_TRUE(client.set_avatar("@me", "a.png", "image/png", "PNG").ok());
    EXPECT_EQ(requests().at(0), "POST /api/resources/avatar");
    EXPECT_EQ(requests().at(1), "POST /api/auth/refresh");
    EXPECT_EQ(requests().at(2), "POST /api/resources/avatar");

    server.clear_requests();
    // Two failures cover the first upload and its repeat. The client must then hand the 401 back:
    // a second refresh, or any request for the account itself, would make the list below longer.
    server.fail_next("/api/resources/avatar", 2, Failure::with_status(401, "unauthorized"));
    auto refused = client.set_avatar("@me", "a.png", "image/png", "PNG");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status(), 401);
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /api/resources/avatar", "POST /api/auth/refresh",
                                        "POST /api/resources/avatar"}));
}

// "image/" has no subtype. The client refuses it before sending anything, and reports it under the
// same kind, Network, as an unusable id.
TEST_F(AccountRequests, AnIllFormedPictureTypeFailsAsTheClientsOwnError) {
    sign_in("anna", "pw");
    auto refused = client.set_avatar("@me", "a.png", "image/", "PNG");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), velmar_core::error::Kind::Network);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountRequests, UsersAreListedByNameAndCreatedWithSortedKeys) {
    sign_in("anna", "pw");
    EXPECT_EQ(client.users().error().to_string(), "server returned 403: forbidden");
    // Signing in again on the same client replaces anna's session and clears the log, so the
    // creation below is request 0.
    sign_in("root", "secret");
    // The values stand for username, password, email, firstname, lastname, kind and totp_forced,
    // in that order. In the body the keys are sorted and kind is sent as "type".
    NewAccount user{"Boris", " p w ", "b@example.org", "Борис", "", 0, false};
    auto made = must(client.create_user(user));
    EXPECT_EQ(made.username, "Boris");
    EXPECT_EQ(server.requests().at(0).body,
              R"({"email":"b@example.org","firstname":"Борис","lastname":"","password":" p w ",)"
              R"("totp_forced":false,"type":0,"username":"Boris"})");
    EXPECT_EQ(server.user(made.id)->password, " p w ");
    auto taken = client.create_user(user);
    EXPECT_EQ(taken.error().to_string(), "server returned 409: username already taken");

    std::vector<std::string> names;
    // The order ignores case; by plain bytes "Boris" would come before "anna".
    for (const auto& a : must(client.users())) names.push_back(a.username);
    EXPECT_EQ(names, (std::vector<std::string>{"anna", "Boris", "root"}));
}

// The server answers 201, yet the call fails because the user in the answer has no id. An error
// from create_user is therefore no proof that the server refused the account.
TEST_F(AccountRequests, ACreatedUserWithoutAnIdFailsAfterTheRequest) {
    sign_in("root", "secret");
    server.fail_next("/api/users", 1, Failure::answer(201, R"({"result":{"username":"x"}})"));
    auto made = client.create_user(NewAccount{"x", "p", "", "", "", 0, false});
    EXPECT_EQ(made.error().to_string(), "unexpected server response: a user without an id");
}

// The set-up request has no arguments but still sends "{}" as its body. Confirming sends the
// secret back along with the code, and the code goes out as typed: the leading space of " 123456"
// is not trimmed.
TEST_F(AccountRequests, TwoFactorSetUpSendsAnEmptyObjectThenTheCodeAndSecret) {
    sign_in("anna", "pw");
    auto setup = must(client.totp_request());
    EXPECT_FALSE(setup.secret.empty());
    EXPECT_NE(setup.qr_code_url.find("otpauth://"), std::string::npos);
    EXPECT_EQ(server.requests().at(0).body, "{}");

    auto wrong = client.totp_confirm(setup.secret, " 123456");
    EXPECT_EQ(wrong.error().to_string(), "server returned 400: invalid code");
    EXPECT_EQ(server.requests().at(1).body,
              R"({"code":" 123456","secret":")" + setup.secret + R"("})");
    // The right code is computed from the secret just received. The refused attempt before it does
    // not use the secret up, so the same one still works.
    auto codes = must(client.totp_confirm(setup.secret, velmar_test::totp_now(setup.secret)));
    EXPECT_EQ(codes.size(), 3u);
    EXPECT_TRUE(server.user(anna_id)->totp_enabled);
}

}  // namespace
