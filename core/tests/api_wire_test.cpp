// The client's rules that need no server: cookies, the envelope, the readers, the node body,
// path segments and media types.

#include <gtest/gtest.h>

#include "velmar_core/api.hpp"

namespace {

using velmar_core::api::ApiClient;
using velmar_core::api::Json;
using velmar_core::api::Response;
using velmar_core::error::Kind;
using velmar_core::error::NetworkKind;
namespace api = velmar_core::api;

// Makes a client for the rule checks. The tests that use it send no request, so the default
// address only has to be accepted by create. EXPECT_TRUE is used because gtest's ASSERT macros
// need a function returning void. The client is moved out of the result rather than copied.
ApiClient client_for(const char* address = "http://127.0.0.1:9") {
    auto client = ApiClient::create(address);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

TEST(ApiAddress, TrailingSlashesAreStripped) {
    // Both trailing slashes go, while the two after the scheme stay. The next case shows that a
    // path such as /notes is kept, and the last that an empty address is accepted and stays empty.
    EXPECT_EQ(client_for("http://host:1//").base_address(), "http://host:1");
    EXPECT_EQ(client_for("https://host/notes/").base_address(), "https://host/notes");
    EXPECT_EQ(client_for("").base_address(), "");
}

TEST(ApiCookies, SetCookieTable) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::optional<std::string> access;
        std::optional<std::string> refresh;
    };
    // kept_a and kept_r are the tokens each case starts with, so a row naming them expects that
    // token to be untouched. none means the token must be gone.
    const std::optional<std::string> kept_a = "old-a", kept_r = "old-r", none;
    // Max-Age=0 clears a token only when the value is empty: "RefreshToken=; Max-Age=0" removes
    // it, while "RefreshToken=r2; Max-Age=0" stores r2. Names are trimmed but values are not, and
    // the split is at the first '=', so "Authorization=a=b==" holds a=b==. A header with a byte
    // the client refuses is skipped whole and leaves the old token in place.
    const Case cases[] = {
        {"both set", {"Authorization=a1; Path=/", "RefreshToken=r1; HttpOnly"}, "a1", "r1"},
        {"empty value with Max-Age=0 clears", {"RefreshToken=; Max-Age=0"}, kept_a, none},
        {"non-empty value with Max-Age=0 sets", {"RefreshToken=r2; Max-Age=0"}, kept_a, "r2"},
        {"expiry in the past does not clear",
         {"Authorization=a3; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         "a3",
         kept_r},
        {"name is trimmed", {"  Authorization  =a4"}, "a4", kept_r},
        {"name is case-sensitive", {"authorization=x", "REFRESHTOKEN=y"}, kept_a, kept_r},
        {"only the first '=' splits", {"Authorization=a=b=="}, "a=b==", kept_r},
        {"value keeps its leading space", {"Authorization= a5"}, " a5", kept_r},
        {"value is not unquoted", {"Authorization=\"q\""}, "\"q\"", kept_r},
        {"byte above 0x7E skips the header", {"Authorization=caf\xC3\xA9"}, kept_a, kept_r},
        {"control byte skips the header", {"Authorization=a\x01"}, kept_a, kept_r},
        {"tab is allowed", {"Authorization=a\tb"}, "a\tb", kept_r},
        {"no '=' skips the header", {"Authorization"}, kept_a, kept_r},
        {"the later one wins", {"Authorization=first", "Authorization=second"}, "second", kept_r},
        {"other cookies are ignored", {"session=zzz", "theme=dark"}, kept_a, kept_r},
    };
    for (const Case& c : cases) {
        ApiClient client = client_for();
        // Seeding both tokens first lets a case tell a skipped header (old value kept) from one
        // that clears (value gone).
        client.absorb_cookies({"Authorization=old-a", "RefreshToken=old-r"});
        // The headers of a case go in with one call, so "the later one wins" covers order within a
        // single response.
        client.absorb_cookies(c.headers);
        std::optional<std::string> header = client.cookie_header();
        std::string expected;
        if (c.access) expected = "Authorization=" + *c.access;
        // The separator is added only when the access token came first: both tokens give
        // "Authorization=a1; RefreshToken=r1", and a refresh token alone starts the header with no
        // "; ".
        if (c.refresh)
            expected += (expected.empty() ? "" : "; ") + std::string("RefreshToken=") + *c.refresh;
        // cookie_header holds nothing when there is no token, so value_or turns that into the
        // empty text that expected starts from.
        EXPECT_EQ(header.value_or(""), expected) << c.what;
        EXPECT_EQ(client.refresh_token(), c.refresh) << c.what;
    }
}

TEST(ApiCookies, HeaderFollowsTheHeldTokens) {
    ApiClient client = client_for();
    EXPECT_FALSE(client.cookie_header());
    // Restoring a saved refresh token is enough to produce a header, even before an access token
    // has been received.
    client.restore_refresh_token("saved");
    EXPECT_EQ(client.cookie_header(), "RefreshToken=saved");
    client.absorb_cookies({"Authorization=acc"});
    EXPECT_EQ(client.cookie_header(), "Authorization=acc; RefreshToken=saved");
    // A restore replaces the refresh token alone. The access token acc taken from a cookie
    // survives it.
    client.restore_refresh_token("newer");
    EXPECT_EQ(client.cookie_header(), "Authorization=acc; RefreshToken=newer");
    // Clearing drops both tokens, after which the header is absent rather than an empty string, as
    // it was for the new client.
    client.clear_session();
    EXPECT_FALSE(client.cookie_header());
    EXPECT_FALSE(client.refresh_token());
}

TEST(ApiEnvelope, StatusAndBodyTable) {
    struct Case {
        std::uint16_t status;
        Json body;
        std::optional<Json> payload;  // none: a Server error with `message`
        std::string message;
    };
    // Success covers 200 to 299, with 299 and 300 as the edge rows. A success without "result"
    // yields null, and its "message" is ignored. For a failure the message is used only if it is a
    // string: 5 falls back to "request failed", but an empty string is kept as it is.
    const Case cases[] = {
        {200, Json{{"result", {{"a", 1}}}}, Json{{"a", 1}}, ""},
        {201, Json{{"result", "x"}, {"message", "ignored"}}, Json("x"), ""},
        {204, nullptr, Json(nullptr), ""},
        {200, Json{{"message", "only a message"}}, Json(nullptr), ""},
        {299, Json{{"result", false}}, Json(false), ""},
        {500, nullptr, std::nullopt, "request failed"},
        {400, Json{{"message", 5}}, std::nullopt, "request failed"},
        {403, Json{{"message", "forbidden"}}, std::nullopt, "forbidden"},
        {401, Json{{"message", ""}}, std::nullopt, ""},
        {300, Json{{"result", 1}}, std::nullopt, "request failed"},
    };
    for (const Case& c : cases) {
        auto result = Response{c.body, c.status}.into_result();
        if (c.payload) {
            // The payload is read only after ok() is known, so a failing row ends the test here
            // and prints its status and body.
            ASSERT_TRUE(result.ok()) << c.status << " " << c.body.dump();
            EXPECT_EQ(*result, *c.payload);
        } else {
            ASSERT_FALSE(result.ok()) << c.status;
            EXPECT_EQ(result.error().kind(), Kind::Server);
            EXPECT_EQ(result.error().status(), c.status);
            EXPECT_EQ(result.error().text(), c.message);
        }
    }
    // The printed form joins the status and the message, and a null body supplies the fallback
    // text.
    Response unauthorized{nullptr, 401};
    EXPECT_EQ(unauthorized.into_result().error().to_string(),
              "server returned 401: request failed");
}

TEST(ApiReaders, StrFieldTakesStringsAndNonNegativeIntegers) {
    EXPECT_EQ(*api::str_field(Json{{"id", 12345}}, "id"), "12345");
    EXPECT_EQ(*api::str_field(Json{{"id", ""}}, "id"), "");
    // This is the largest unsigned 64-bit value. Passing through a signed integer or a double
    // would change its digits, so the id must be converted as unsigned.
    EXPECT_EQ(*api::str_field(Json{{"id", 18446744073709551615ULL}}, "id"), "18446744073709551615");
    // Null, negative, fractional and boolean values get the same error as an absent field. The
    // last two rows are not objects at all, and they too must come back as an error instead of
    // throwing.
    for (const Json& bad :
         {Json{{"id", -1}}, Json{{"id", 1.5}}, Json{{"id", true}}, Json{{"id", nullptr}},
          Json{{"other", "1"}}, Json::array({"1"}), Json("id")}) {
        auto r = api::str_field(bad, "id");
        ASSERT_FALSE(r.ok()) << bad.dump();
        EXPECT_EQ(r.error().to_string(), "unexpected server response: missing field id");
    }
}

TEST(ApiReaders, ParseUserNeedsIdAndUsername) {
    // The numeric id 7 becomes the string "7" through the same rule as str_field, and an unknown
    // field is ignored.
    auto user = api::parse_user(Json{{"id", 7}, {"username", "ann"}, {"extra", {1}}});
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->id, "7");
    EXPECT_EQ(user->username, "ann");
    EXPECT_EQ(api::parse_user(Json{{"id", "7"}}).error().text(), "missing field username");
}

TEST(ApiWireBody, CreateAndUpdateRules) {
    velmar_core::model::Node node;
    // An id with the local- prefix must not reach the server on a create, and neither must an
    // empty user_id. Both keys are left out rather than sent as empty strings.
    node.id = "local-5f0c6a8e-2b1f-4d3a-9c7e-1a2b3c4d5e6f";
    node.user_id = "";
    node.name = "n";
    Json create = *api::wire_body(node, true);
    EXPECT_FALSE(create.contains("id"));
    EXPECT_FALSE(create.contains("user_id"));
    // An unset parent_id is sent as an explicit null, whereas the empty string set further down
    // drops the key. Keep the two states apart when changing wire_body.
    EXPECT_TRUE(create.contains("parent_id"));
    EXPECT_TRUE(create["parent_id"].is_null());
    EXPECT_EQ(create["accessibility"], 1);

    node.id = "123456789012345";
    node.user_id = "42";
    node.parent_id = "";
    node.accessibility = 3;
    Json update = *api::wire_body(node, false);
    EXPECT_EQ(update["id"], "123456789012345");
    EXPECT_EQ(update["user_id"], "42");
    EXPECT_FALSE(update.contains("parent_id"));
    EXPECT_EQ(update["accessibility"], 3);
    // Pinning the count makes a key that is added to or lost from the body fail here, even if no
    // other check names it.
    EXPECT_EQ(update.size(), 20u);  // all but the empty parent_id

    // An empty id is dropped on an update as well, so the caller must not expect the key to be
    // present whenever create is false.
    node.id = "";
    EXPECT_FALSE(api::wire_body(node, false)->contains("id"));
}

TEST(ApiPath, IdsBecomeOneEncodedSegment) {
    // Encoding works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. A '%' already in
    // the id turns into %25 and cannot be taken for an escape. "..." passes, since only one or two
    // dots have a special meaning in a path.
    const std::pair<const char*, const char*> cases[] = {
        {"1234567890123456", "1234567890123456"},
        {"local-5f0c6a8e-2b1f-4d3a-9c7e-1a2b3c4d5e6f",
         "local-5f0c6a8e-2b1f-4d3a-9c7e-1a2b3c4d5e6f"},
        {"@me", "@me"},
        {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
        {"...", "..."},
        {"sp ace\r\n", "sp%20ace%0D%0A"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& [id, segment] : cases) EXPECT_EQ(*api::path_segment(id), segment) << id;
    // Encoding cannot help these ids: an empty segment vanishes, and "." and ".." are resolved
    // away by URL rules, so the request would reach another path. They are refused before anything
    // is sent.
    for (const char* bad : {"", ".", ".."}) {
        auto r = api::path_segment(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().kind(), Kind::Network);
        EXPECT_EQ(r.error().network_error()->kind, NetworkKind::Builder);
        // The error kind is Network, yet is_network() and is_unavailable() are both false for a
        // Builder error. Code that reacts to being offline through these two does not react to a
        // bad id.
        EXPECT_FALSE(r.error().is_network());
        EXPECT_FALSE(r.error().is_unavailable());
    }
    EXPECT_EQ(*api::user_nodes_path("42"), "/nodes/user/42");
    // The slash inside the id is encoded, so 4/2 stays one segment and cannot add a level to the
    // route.
    EXPECT_EQ(*api::shared_nodes_path("4/2"), "/nodes/shared/4%2F2");
}

TEST(ApiMediaType, ValidTypes) {
    // Parameters may follow with or without a space after ';', and their values may be quoted.
    for (const char* good :
         {"text/plain", "image/svg+xml", "application/vnd.ms-excel", "text/plain; charset=utf-8",
          "text/plain;charset=\"utf-8\"", "application/octet-stream"})
        EXPECT_TRUE(api::valid_media_type(good)) << good;
    // A line break in a type would end the header line it is written to, so it is refused, even
    // inside a quoted value. A parameter needs a name, '=' and a value, and an opened quote must
    // be closed.
    for (const char* bad : {"", "text", "text/", "/plain", "text/plain\r\nX-Evil: 1", "text/pl ain",
                            "text/plain;", "text/plain; charset", "text/plain; charset=\"open",
                            "text/plain\x01", "te\"xt/plain", "text/plain; a=\"b\nc\""})
        EXPECT_FALSE(api::valid_media_type(bad)) << bad;
}

TEST(ApiEnvelope, SuccessWhoseBodyIsNotTheEnvelopeIsUnexpected) {
    // The third member set to true is what makes this null body an error: the same null body
    // without it is a valid empty success in the table above. A bare array or string is refused
    // too, even with a 2xx status.
    Response page{nullptr, 200, true};
    Response array{Json::array({1, 2}), 200};
    Response text{Json("ok"), 204};
    for (const Response* r : {&page, &array, &text}) {
        auto result = r->into_result();
        ASSERT_FALSE(result.ok()) << r->body.dump();
        EXPECT_EQ(result.error().kind(), Kind::UnexpectedResponse) << result.error();
    }
    // A failure keeps its status whatever its body.
    EXPECT_EQ((Response{nullptr, 502, true}).into_result().error().kind(), Kind::Server);
}

}  // namespace
