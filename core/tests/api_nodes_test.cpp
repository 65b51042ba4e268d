// Node calls, uploads, downloads and probes against the notes-server double.

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_server.hpp"

namespace {

// The list calls take a size limit, and the API's own bound on an answer is passed so that these
// tests choose none themselves.
constexpr std::uint64_t kListCap = velmar_core::api::kMaxAnswerBytes;

using namespace std::chrono_literals;
using velmar_core::api::ApiClient;
using velmar_core::api::Json;
using velmar_core::error::Kind;
using velmar_core::error::NetworkKind;
using velmar_core::model::Node;
using velmar_test::Failure;
using velmar_test::FakeServer;
using velmar_test::FakeUser;

// gtest builds a new fixture for every test, so each starts with its own server, one user and a
// client already logged in as her. Requests, scripted answers and expired tokens do not carry over
// from one test to the next.
class ApiNodes : public ::testing::Test {
protected:
    // gtest's fatal assertions cannot be used in a constructor, so a failed login is only recorded
    // and the test body still runs. The request log is cleared afterwards because the tests count
    // requests from zero and some demand that there are none.
    ApiNodes() {
        FakeUser alice;
        alice.username = "alice";
        alice.password = "secret";
        alice_id = server.add_user(alice);
        EXPECT_TRUE(client.login("alice", "secret").ok());
        server.clear_requests();
    }

    // The counter makes each id unique within a test: the first ends in -1, the next in -2. The id
    // and the timestamp of 5 are values a server would not give, so a test can tell whether they
    // were replaced.
    Node note(std::string name, std::optional<std::string> parent = std::nullopt) {
        Node n;
        n.id = "local-5f0c6a8e-2b1f-4d3a-9c7e-" + std::to_string(++local_counter);
        n.name = std::move(name);
        n.parent_id = std::move(parent);
        n.role = velmar_core::model::role::document;
        n.content = "# text";
        n.updated_timestamp = 5;
        return n;
    }

    // Members are initialised in the order they are declared, and the client is made from the
    // server, so the server has to stay first. Destruction runs the other way, and the client goes
    // before the server it talks to.
    FakeServer server;
    ApiClient client = server.make_client();
    std::string alice_id;
    int local_counter = 0;
};

// Accepts 15 to 20 decimal digits and nothing else. An id made by note() fails at its first
// letter.
bool is_server_id(const std::string& id) {
    return id.size() >= 15 && id.size() <= 20 &&
           id.find_first_not_of("0123456789") == std::string::npos;
}

// One node is taken through its whole life, each step using what the server returned in the step
// before.
TEST_F(ApiNodes, CreateReadUpdateDeleteRoundTrip) {
    auto created = client.create_node(note("Plan"));
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_TRUE(is_server_id(created->id)) << created->id;
    EXPECT_EQ(created->user_id, alice_id);
    // note() sent 5, so any other value shows that the timestamp was replaced on the way.
    EXPECT_NE(created->updated_timestamp, 5);
    // The body is parsed as the server received it. note() did fill in an id, so its absence here
    // means it was dropped before sending.
    Json sent = Json::parse(server.requests_to("/api/nodes").at(0).body);
    EXPECT_FALSE(sent.contains("id"));
    EXPECT_FALSE(sent.contains("user_id"));
    // note() does not set accessibility, so this 1 is a default.
    EXPECT_EQ(sent["accessibility"], 1);

    auto read = client.get_node(created->id);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    // There are two layers to unwrap: the result, which may hold an error, and the optional inside
    // it, which is empty when the node does not exist.
    EXPECT_EQ(**read, *created);

    Node edit = *created;
    edit.name = "Plan B";
    // The edit claims a time far ahead of the stored one. The two timestamp checks below then show
    // that the update moved the time forward without taking over the client's value.
    edit.updated_timestamp = created->updated_timestamp + 100000;
    auto updated = client.update_node(edit);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->name, "Plan B");
    EXPECT_GT(updated->updated_timestamp, created->updated_timestamp);
    EXPECT_NE(updated->updated_timestamp, edit.updated_timestamp);
    EXPECT_EQ(server.requests().back().method, "PUT");
    EXPECT_EQ(server.requests().back().target, "/api/nodes/" + created->id);

    EXPECT_TRUE(client.delete_node(created->id).ok());
    auto gone = client.get_node(created->id);
    // A missing node is a successful read without a value, not an error.
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    EXPECT_TRUE(client.delete_node(created->id).ok());  // 404: already gone
}

// The status is looked at before the body: a 404 means no node even when its body holds one, or is
// not JSON. With a 200 the kind depends on where the answer goes wrong. An envelope without a node
// is UnexpectedResponse; a node that is there but has the wrong type, such as a numeric id, is
// Json.
TEST_F(ApiNodes, GetNodeAnswerTable) {
    struct Case {
        int status;
        const char* body;
        std::optional<Kind> failure;  // none: answers none (404)
    };
    const Case cases[] = {
        {404, R"({"result":{"node":{"id":"1"}}})", std::nullopt},
        {404, "<html>gone</html>", std::nullopt},
        {200, R"({"result":{"id":"1"}})", Kind::UnexpectedResponse},
        {200, R"({"result":null})", Kind::UnexpectedResponse},
        {200, R"({"result":{"node":null}})", Kind::Json},
        {200, R"({"result":{"node":{"id":1}}})", Kind::Json},
        {500, R"({"message":"boom"})", Kind::Server},
    };
    for (const Case& c : cases) {
        // One answer is scripted for one request, so each case uses up its own and the next starts
        // clean.
        server.fail_next("/api/nodes/1", 1, Failure::answer(c.status, c.body));
        auto node = client.get_node("1");
        if (!c.failure) {
            ASSERT_TRUE(node.ok()) << c.body;
            EXPECT_FALSE(node->has_value());
            continue;
        }
        ASSERT_FALSE(node.ok()) << c.body;
        EXPECT_EQ(node.error().kind(), *c.failure) << c.body;
    }
    // This case stands outside the table because it fixes the wording and not only the kind.
    server.fail_next("/api/nodes/1", 1, Failure::answer(200, R"({"result":{}})"));
    EXPECT_EQ(client.get_node("1").error().to_string(), "unexpected server response: missing node");
}

// Each of two users owns one node and the second is shared with alice. Both lists must have
// exactly one row, which shows that a shared node does not turn up among her own.
TEST_F(ApiNodes, ListsOwnAndSharedNodesWithOrWithoutTexts) {
    FakeUser bob;
    bob.username = "bob";
    std::string bob_id = server.add_user(bob);
    Node mine = note("mine");
    // The local id from note() is cleared, and the id add_node returns is used from here on.
    mine.id.clear();
    mine.user_id = alice_id;
    std::string mine_id = server.add_node(mine);
    Node theirs = note("theirs");
    theirs.id.clear();
    theirs.user_id = bob_id;
    std::string theirs_id = server.add_node(theirs);
    server.share_node(theirs_id, alice_id);

    auto own = client.list_nodes(*velmar_core::api::user_nodes_path(alice_id), kListCap);
    ASSERT_TRUE(own.ok()) << own.error();
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0].id, mine_id);
    EXPECT_EQ((*own)[0].content, "# text");

    server.set_lists_include_content(false);
    auto shared = client.list_nodes(*velmar_core::api::shared_nodes_path(alice_id), kListCap);
    ASSERT_TRUE(shared.ok()) << shared.error();
    ASSERT_EQ(shared->size(), 1u);
    EXPECT_EQ((*shared)[0].id, theirs_id);
    // A list sent without texts leaves content unset, which callers can tell apart from an empty
    // text.
    EXPECT_FALSE((*shared)[0].content);

    server.fail_next("/api/nodes/user/" + alice_id, 1, Failure::answer(200, R"({"result":null})"));
    // The path given to the client has no /api in front, while the one scripted on the server has
    // it: the client adds the prefix itself.
    EXPECT_TRUE(client.list_nodes("/nodes/user/" + alice_id, kListCap)->empty());
    server.fail_next("/api/nodes/user/" + alice_id, 1, Failure::answer(200, R"({"result":{}})"));
    EXPECT_EQ(client.list_nodes("/nodes/user/" + alice_id, kListCap).error().kind(), Kind::Json);
}

// A 204 has no body, so a delete must succeed without finding an envelope. When it is refused, the
// server's message appears in the error next to the status.
TEST_F(ApiNodes, DeleteStatuses) {
    server.fail_next("/api/nodes/7", 1, Failure::answer(204, ""));
    EXPECT_TRUE(client.delete_node("7").ok());
    server.fail_next("/api/nodes/7", 1, Failure::with_status(403, "not yours"));
    auto refused = client.delete_node("7");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "server returned 403: not yours");
}

// A slash, question mark or hash left as it is would end the path segment, and a bare percent sign
// could be read as the start of an escape. So "/" becomes %2F, "?" %3F, "#" %23 and "%" %25. The
// at sign may stand in a path and stays.
TEST_F(ApiNodes, IdsAreOneEncodedPathSegment) {
    (void)client.get_node("a/b?c#d%e");
    EXPECT_EQ(server.requests().back().target, "/api/nodes/a%2Fb%3Fc%23d%25e");
    (void)client.account("@me");
    EXPECT_EQ(server.requests().back().target, "/api/users/@me");
}

// An empty segment, "." or ".." cannot be rescued by encoding, since dots are left alone and URL
// handling resolves such segments away. The request would then go to a different path, so these
// ids are refused before anything is sent.
TEST_F(ApiNodes, BadIdsAreRefusedBeforeAnyRequest) {
    Node unnamed = note("x");
    unnamed.id = "..";
    std::vector<velmar_core::error::Error> errors = {
        client.get_node("").error(),      client.get_node(".").error(),
        client.delete_node("..").error(), client.update_node(unnamed).error(),
        client.account("").error(),       client.update_user(".", {}).error()};
    for (const auto& e : errors) {
        EXPECT_EQ(e.kind(), Kind::Network);
        EXPECT_EQ(e.network_error()->kind, NetworkKind::Builder);
        // kind() is Network but is_network() is false, so the two are not interchangeable. Nothing
        // went wrong on a connection here; the request was never built.
        EXPECT_FALSE(e.is_network());
    }
    EXPECT_EQ(errors[0].to_string(),
              "network error: request could not be built: invalid id for a request path: \"\"");
    EXPECT_TRUE(server.requests().empty());
}

// The upload is checked from both ends: the node and stored file that result from it, and the raw
// multipart body the server received.
TEST_F(ApiNodes, UploadBodyEscapesTheFileNameAndKeepsPartsInOrder) {
    Node folder = note("folder");
    folder.id.clear();
    folder.user_id = alice_id;
    folder.role = velmar_core::model::role::category;
    std::string folder_id = server.add_node(folder);

    std::string bytes(3000, '\0');  // binary and above the 100-continue threshold
    // The pattern runs through all 256 byte values more than eleven times, so NUL, CR and LF occur
    // inside the file and must arrive unchanged.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 256);
    std::string name = "a\"b\\c\r\nd.txt";
    auto node = client.upload_resource(folder_id, name, "text/plain", bytes);
    ASSERT_TRUE(node.ok()) << node.error();
    EXPECT_TRUE(is_server_id(node->id));
    EXPECT_EQ(node->user_id, alice_id);
    EXPECT_EQ(node->parent_id, folder_id);
    EXPECT_EQ(node->role, velmar_core::model::role::resource);
    ASSERT_TRUE(node->metadata);
    // The stored path is read from the node's metadata, so the comparison that follows also proves
    // that this path leads to the uploaded bytes.
    std::string stored = (*node->metadata)["transformed_path"];
    EXPECT_EQ(server.stored_file(alice_id, stored), bytes);

    auto log = server.requests_to("/api/resources");
    ASSERT_EQ(log.size(), 1u);
    const auto& request = log[0];
    EXPECT_TRUE(request.header("Content-Type").starts_with("multipart/form-data; boundary="));
    // With Expect: 100-continue a client holds the body back until the server sends an interim
    // answer, which can add a wait to every larger upload.
    EXPECT_FALSE(request.has_header("Expect"));
    EXPECT_NE(request.header("Cookie").find("Authorization="), std::string::npos);
    const std::string& body = request.body;
    std::size_t disposition = body.find("Content-Disposition: form-data; name=\"file\"");
    ASSERT_NE(disposition, std::string::npos);
    std::size_t line_end = body.find("\r\n", disposition);
    // In the quoted file name a quote and a backslash each get a backslash in front. CR and LF
    // become %0D%0A, because a raw line break would end the header line in the middle of the name.
    EXPECT_EQ(body.substr(disposition, line_end - disposition),
              "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c%0D%0Ad.txt\"");
    // 28 is the length of the expected text: 24 characters of header and two line breaks of two
    // each. Starting at line_end shows that the type follows the disposition line directly.
    EXPECT_EQ(body.compare(line_end, 28, "\r\nContent-Type: text/plain\r\n"), 0);
    std::size_t file_bytes = body.find(bytes);
    std::size_t parent = body.find("Content-Disposition: form-data; name=\"parent_id\"");
    ASSERT_NE(file_bytes, std::string::npos);
    ASSERT_NE(parent, std::string::npos);
    EXPECT_LT(file_bytes, parent);
    // A blank line separates a part's headers from its value, so this finds the folder id as the
    // value of the parent_id part and not somewhere else in the body.
    EXPECT_NE(body.find("\r\n\r\n" + folder_id + "\r\n", parent), std::string::npos);

    // With the log cleared, the next upload is request 0. Without a parent the whole part is left
    // out, not sent empty.
    server.clear_requests();
    auto avatar = client.send_upload(std::nullopt, "p.png", "image/png", "png");
    ASSERT_TRUE(avatar.ok());
    EXPECT_EQ(server.requests()[0].body.find("parent_id"), std::string::npos);
}

// There are two separate refusals. A well-formed type the server does not accept comes back as its
// 415, while a malformed type never leaves the client.
TEST_F(ApiNodes, RefusedTypeAndBadMimeType) {
    server.set_accepted_mime_types({"image/png"});
    auto refused = client.upload_resource(std::nullopt, "a.txt", "text/plain", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status(), 415);
    EXPECT_NE(refused.error().to_string().find("not supported"), std::string::npos);

    server.clear_requests();
    // The first holds a line break that would start another header line within the part, the
    // second has no slash and the third is empty.
    for (const char* bad : {"text/plain\r\nX-Evil: 1", "plain", ""}) {
        auto r = client.upload_resource(std::nullopt, "a.txt", bad, "x");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().network_error()->kind, NetworkKind::Builder) << bad;
        EXPECT_FALSE(r.error().is_network());
    }
    EXPECT_TRUE(server.requests().empty());
}

// The log shows the order: the upload meets a 401, the tokens are refreshed, and the upload is
// sent again with its full body.
TEST_F(ApiNodes, UploadRefreshesOnceOn401) {
    server.expire_access_tokens();
    auto node = client.upload_resource(std::nullopt, "a.txt", "text/plain", "x");
    ASSERT_TRUE(node.ok()) << node.error();
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/api/resources", "/api/auth/refresh", "/api/resources"}));

    // This client never logged in and has nothing to refresh with. Its upload adds one request to
    // the three above, which makes four, so neither a refresh nor a second try took place.
    ApiClient anonymous = server.make_client();
    auto refused = anonymous.upload_resource(std::nullopt, "a.txt", "text/plain", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status(), 401);
    EXPECT_EQ(server.requests().size(), 4u);

    // send_upload itself leaves the 401 to its caller.
    server.expire_access_tokens();
    auto raw = client.send_upload(std::nullopt, "a.txt", "text/plain", "x");
    // ok() only says that an answer arrived; the status inside it has to be checked by the caller.
    // The count rising from four to five shows that nothing was repeated.
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->status, 401);
    EXPECT_EQ(server.requests().size(), 5u);
}

// The limit is inclusive: a file of 5000 bytes passes with a limit of 5000 and fails with 4999.
TEST_F(ApiNodes, DownloadLimits) {
    std::string bytes(5000, 'z');
    std::string address = server.store_file(alice_id, "f.bin", bytes, "application/octet-stream");
    const std::string path = "/velmar/" + alice_id + "/f.bin";
    struct Case {
        const char* what;
        std::uint64_t limit;
        bool chunked;
        bool ok;
    };
    // Each limit is tried in two ways because a chunked answer does not declare its length. Its
    // size is known only as the bytes arrive, so a check of the header alone would miss it.
    const Case cases[] = {
        {"exactly at the limit", 5000, false, true},
        {"declared one over", 4999, false, false},
        {"chunked at the limit", 5000, true, true},
        {"chunked one over", 4999, true, false},
    };
    for (const Case& c : cases) {
        if (c.chunked) server.fail_next(path, 1, Failure::chunked());
        auto got = client.download(address, c.limit);
        if (c.ok) {
            ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
            EXPECT_EQ(*got, bytes) << c.what;
        } else {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error().to_string(), "file is not available: file is too large")
                << c.what;
        }
    }
    auto missing = client.download(server.storage_base() + alice_id + "/nope", 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "server returned 404: download failed");
    // The status is judged before the size.
    server.fail_next(path, 1, Failure::with_status(503, "busy"));
    EXPECT_EQ(client.download(address, 1).error().status(), 503);
}

// The client talks to the API and to the file storage, and the login cookies belong only to the
// first. Both directions are tested: no cookie goes out to the storage, and none it sets is kept.
TEST_F(ApiNodes, FileStorageNeverSeesOrSetsTheTokens) {
    std::string address = server.store_file(alice_id, "f.png", "png-bytes", "image/png");
    std::string cookie = *client.cookie_header();
    // The storage answers with a cookie of the same name as the client's own token. If it were
    // stored, cookie_header() would change and the comparison below would fail.
    server.fail_next("/velmar/" + alice_id + "/f.png", 1,
                     Failure::answer(200, "x",
                                     {{"Content-Type", "image/png"},
                                      {"Set-Cookie", "Authorization=from-storage"}}));
    ASSERT_TRUE(client.download(address, 100).ok());
    EXPECT_TRUE(client.file_reachable(address));
    (void)client.account("@me");  // a tokened request between, on a reused handle
    ASSERT_TRUE(client.download(address, 100).ok());
    EXPECT_EQ(client.cookie_header(), cookie);
    for (const auto& r : server.requests()) {
        // The API requests in the same log do carry the cookie, so only those that reached the
        // storage listener are checked.
        if (r.listener != "storage") continue;
        EXPECT_FALSE(r.has_header("Cookie")) << r.target;
    }
    // Nor does a Range header of the probe reach the next request.
    EXPECT_FALSE(server.requests().back().has_header("Range"));
    EXPECT_FALSE(server.requests_to("/api/users/@me").back().has_header("Range"));
}

// The probe answers only yes or no. Time-outs, dropped connections and addresses that cannot be
// used all come back as false, without an error to handle.
TEST_F(ApiNodes, ProbeRules) {
    std::string address = server.store_file(alice_id, "f.png", "png-bytes", "image/png");
    const std::string path = "/velmar/" + alice_id + "/f.png";
    struct Case {
        const char* what;
        // Without a scripted answer the server sends the stored file itself.
        std::optional<Failure> failure;
        bool reachable;
    };
    // A page of type text/html does not count as the file even with status 200, as a proxy or
    // portal may send one in its place. The match is on lower case and allows a charset after it;
    // a missing type is no objection. A redirect counts as not reachable.
    const Case cases[] = {
        {"the stored file (206)", std::nullopt, true},
        {"an HTML page", Failure::html_page(), false},
        {"text/html with a charset",
         Failure::answer(200, "x", {{"Content-Type", "text/html; charset=utf-8"}}), false},
        {"TEXT/HTML is not matched", Failure::answer(200, "x", {{"Content-Type", "TEXT/HTML"}}),
         true},
        {"no Content-Type", Failure::answer(200, "", {}), true},
        {"whole file with 200", Failure::answer(200, "png-bytes", {{"Content-Type", "image/png"}}),
         true},
        {"404", Failure::with_status(404, "no"), false},
        {"redirect", Failure::answer(302, "", {{"Location", "http://elsewhere/"}}), false},
        {"time-out", Failure::held(), false},
        {"dropped", Failure::drop_before_answer(), false},
    };
    // Only the held probe meets the short time-out; the others must not, on a loaded machine.
    ApiClient quick = server.make_client(300ms);
    for (const Case& c : cases) {
        const bool held = c.failure && c.failure->kind == Failure::Kind::Held;
        if (c.failure) server.fail_next(path, 1, *c.failure);
        EXPECT_EQ((held ? quick : client).file_reachable(address), c.reachable) << c.what;
    }
    auto probes = server.requests_to(path);
    ASSERT_FALSE(probes.empty());
    // Both ends of a range are inclusive, so bytes=0-0 asks for the first byte alone and the probe
    // need not fetch the file. A server that ignores the range answers 200 with the whole file,
    // which the table accepts too.
    EXPECT_EQ(probes[0].header("Range"), "bytes=0-0");
    EXPECT_FALSE(quick.file_reachable("http://127.0.0.1:9/velmar/x"));
    EXPECT_FALSE(quick.file_reachable("not an address"));
}

// Every call that expects the envelope must report a web page in its place as the same kind of
// error, so callers can treat them alike. A new call of the client belongs in this table.
TEST_F(ApiNodes, PageInPlaceOfTheEnvelopeIsAnUnexpectedAnswerOfEveryCall) {
    std::string id = client.create_node(note("Kept")).value().id;
    // The node is taken as the server stores it, so the update case sends a valid node and can
    // fail only because of the page.
    Node kept = server.node(id).value();
    struct Case {
        const char* what;
        std::string path;
        // The calls return different result types; reducing each to a Status lets them share one
        // table.
        std::function<velmar_core::Status()> call;
    };
    // The return type has to be written out, because the two return statements would not lead to
    // one deduced type. An empty Status stands for success.
    auto status_of = [](const auto& result) -> velmar_core::Status {
        if (result.ok()) return {};
        return result.error();
    };
    // The path is the one the server sees, with /api in front, and must match the request made by
    // the call beside it, or the page would not be served to it. The lambdas capture by reference
    // and run only within this test, while id and kept are alive.
    const Case cases[] = {
        {"own list", "/api/nodes/user/" + alice_id,
         [&] { return status_of(client.list_nodes("/nodes/user/" + alice_id, kListCap)); }},
        {"shared list", "/api/nodes/shared/" + alice_id,
         [&] { return status_of(client.list_nodes("/nodes/shared/" + alice_id, kListCap)); }},
        {"get", "/api/nodes/" + id, [&] { return status_of(client.get_node(id)); }},
        {"create", "/api/nodes", [&] { return status_of(client.create_node(note("New"))); }},
        {"update", "/api/nodes/" + id, [&] { return status_of(client.update_node(kept)); }},
        {"delete", "/api/nodes/" + id, [&] { return client.delete_node(id); }},
        {"account", "/api/users/@me", [&] { return status_of(client.account("@me")); }},
        {"upload", "/api/resources",
         [&] {
             return status_of(client.upload_resource(std::nullopt, "a.txt", "text/plain", "a"));
         }},
    };
    for (const Case& c : cases) {
        server.fail_next(c.path, 1, Failure::html_page());
        velmar_core::Status outcome = c.call();
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.error().kind(), Kind::UnexpectedResponse)
            << c.what << ": " << outcome.error();
    }
    // The scripted page took the place of the real deletion, so the node is still there although
    // delete was called.
    EXPECT_TRUE(server.node(id));
}

}  // namespace
