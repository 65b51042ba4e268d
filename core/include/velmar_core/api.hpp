#pragma once

// The client of one notes server. Every call blocks until its answer is in and may be made from
// several threads at once on the same client: requests run independently, each on an easy handle
// of its own taken from the client's pool, and the tokens are copied under a lock that is never
// held across a network wait.
//
// The wire: JSON under "<base>/api", answers wrapped as {"result": …} or {"message": …}, the
// signed-in state carried by the cookies "Authorization" and "RefreshToken", which the client
// keeps itself (no cookie store) and never sends to the file storage.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "velmar_core/account.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"
#include "velmar_core/share.hpp"

namespace velmar_core::api {

using Json = nlohmann::json;

enum class Method { Get, Post, Put, Patch, Delete };

struct Tokens {
    std::optional<std::string> access;   // sent as the cookie "Authorization"
    std::optional<std::string> refresh;  // sent as the cookie "RefreshToken"
};

// One answer: the body as JSON (null when empty or not JSON) and the HTTP status.
struct Response {
    Json body;
    std::uint16_t status = 0;
    bool body_unreadable = false;  // a body came, but not as JSON (an HTML page, plain text)
    std::optional<std::uint32_t> retry_after;  // seconds the server asked to wait

    // The payload under "result" for a 2xx status (null when there is none); UnexpectedResponse
    // for a 2xx body that is not a JSON object, such as a proxy's page; otherwise Server with the
    // body's "message" when it is a string, else "request failed".
    Result<Json> into_result() const&;
    // The same, moving the payload out instead of copying it.
    Result<Json> into_result() &&;
};

// One row of a node list: every row's id and stamp, the whole node only where it was wanted.
struct ListedRow {
    std::string id;
    std::int64_t updated_timestamp = 0;
    std::unique_ptr<model::Node> node;  // apart from the row: most rows of a sync have none
};
// Whether a listed row is wanted whole, told from its id and stamp.
using WantNode = std::function<bool(std::string_view id, std::int64_t updated_timestamp)>;

struct Answer;

struct LoginOutcome {
    struct SignedIn {
        model::UserInfo user;
    };
    struct TwoFactor {
        std::string pre_auth_token;
        std::string user_id;
    };
    std::variant<SignedIn, TwoFactor> value;

    bool signed_in() const { return std::holds_alternative<SignedIn>(value); }
    const SignedIn* user() const { return std::get_if<SignedIn>(&value); }
    const TwoFactor* two_factor() const { return std::get_if<TwoFactor>(&value); }
};

// Total time allowed per request, from connecting until the whole body is read.
struct Timeouts {
    std::chrono::milliseconds request{30'000};
    std::chrono::milliseconds upload{300'000};
    std::chrono::milliseconds download{180'000};
    std::chrono::milliseconds probe{8'000};
};

// Only tests change these: shorter time-outs, and one CA certificate (PEM) trusted on top of the
// system's roots so that a test server with its own certificate can be reached over HTTPS.
// The largest answer other than a file download the client takes in: far above the largest node
// list, and a bound on what a hostile or broken server can make it hold in memory.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{512} << 20;
// Within it, what each kind of answer can be: sign-in, accounts, sharing and uploads answer a
// few records; one node holds at most a note's text, escaped; a node list is bounded by its
// caller from what the database holds.
inline constexpr std::uint64_t kSmallAnswerBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kNodeAnswerBytes = std::uint64_t{80} << 20;

struct TestSettings {
    Timeouts timeouts;
    std::string extra_ca_pem;
    std::uint64_t max_answer_bytes = kMaxAnswerBytes;
    // Called by a request answered 401 that finds another one's refresh under way, just before
    // it waits for that refresh.
    std::function<void()> on_refresh_wait;
};

inline constexpr const char* kUserAgent = "velmar/1.8.0";

class ApiClient {
public:
    // The address loses every trailing "/"; nothing else is checked until a request is made.
    static Result<ApiClient> create(std::string_view server_address);
    static Result<ApiClient> create(std::string_view server_address, TestSettings settings);

    ApiClient(ApiClient&&) noexcept;
    ApiClient& operator=(ApiClient&&) noexcept;
    ~ApiClient();

    const std::string& base_address() const;

    // One request to "<base>/api<path>", with the tokens as cookies and `body` as JSON.
    Result<Response> raw(Method method, std::string_view path,
                         const std::optional<Json>& body = std::nullopt,
                         std::uint64_t max_answer = kSmallAnswerBytes) const;
    // raw(), with one token refresh and one repeat when the answer is 401 and a refresh token
    // is held.
    Result<Response> call(Method method, std::string_view path,
                          const std::optional<Json>& body = std::nullopt,
                          std::uint64_t max_answer = kSmallAnswerBytes) const;
    Status refresh_session() const;
    // call(), with no other token refresh of this client under way meanwhile, and the refresh
    // token held right after it: the token the server knew this device by when it answered.
    struct NotedAnswer {
        Response response;
        std::optional<std::string> refresh_token;
    };
    Result<NotedAnswer> call_noting_token(Method method, std::string_view path) const;

    std::optional<std::string> cookie_header() const;
    // The values of an answer's Set-Cookie headers, in the answer's order.
    void absorb_cookies(const std::vector<std::string>& set_cookie_values) const;
    std::optional<std::string> refresh_token() const;
    void restore_refresh_token(std::string token) const;
    void clear_session() const;
    // Both tokens of `other` replace this client's: a sign-in made with a client of its own is
    // handed to the session opened once the server accepted it.
    void take_tokens_of(const ApiClient& other) const;

    // Sign-in and account.
    Result<LoginOutcome> login(std::string_view username, std::string_view password) const;
    Result<model::UserInfo> verify_2fa(std::string_view pre_auth_token,
                                       std::string_view code) const;
    void logout() const;
    Result<account::Account> account(std::string_view account_id) const;
    Result<account::Account> update_user(std::string_view account_id,
                                         const account::UserEdit& edit) const;
    // The account operations below live in the account module. Ids go into the path as one
    // percent-encoded segment (see path_segment).
    Status set_password(std::string_view account_id, std::string_view current_password,
                        std::string_view new_password) const;
    // The upload, then update_user with a fresh picture stamp (milliseconds since 1970).
    Result<account::Account> set_avatar(std::string_view account_id, std::string_view file_name,
                                        std::string_view mime_type, std::string_view bytes) const;
    Result<account::Account> clear_avatar(std::string_view account_id) const;
    // Every account of the server, by user name.
    Result<std::vector<account::Account>> users() const;
    Result<account::Account> create_user(const account::NewAccount& user) const;
    Result<account::TotpSetup> totp_request() const;
    // The backup codes.
    Result<std::vector<std::string>> totp_confirm(std::string_view secret,
                                                  std::string_view code) const;

    // Nodes.
    Result<std::optional<model::Node>> get_node(std::string_view node_id) const;
    // `list_path` is "/nodes/user/<id>" or "/nodes/shared/<id>"; see user_nodes_path().
    // A list answer larger than `max_answer` is refused unread.
    Result<std::vector<model::Node>> list_nodes(std::string_view list_path,
                                                std::uint64_t max_answer) const;
    // The same list read in place: every row's id and stamp, and the whole node of the rows
    // `want` asks for.
    Result<std::vector<ListedRow>> list_node_rows(std::string_view list_path, const WantNode& want,
                                                  std::uint64_t max_answer) const;
    // The list of nodes other users share with this one, read the same way, with the access
    // level the server gives each entry ("permission": 1 view, 2 edit, 3 administrator), by id;
    // an entry without one is not in `levels`.
    struct SharedRows {
        std::vector<ListedRow> rows;
        std::unordered_map<std::string, std::int64_t> levels;
    };
    Result<SharedRows> list_shared_rows(std::string_view list_path, const WantNode& want,
                                        std::uint64_t max_answer) const;
    Result<model::Node> create_node(const model::Node& node) const;
    Result<model::Node> update_node(const model::Node& node) const;
    Status delete_node(std::string_view node_id) const;

    // Uploads: `path` is the whole path below the base address. No refresh happens in
    // send_multipart / send_upload; upload_resource and upload_avatar refresh once on 401.
    Result<Response> send_multipart(std::string_view path,
                                    const std::optional<std::string>& parent_id,
                                    std::string_view file_name, std::string_view mime_type,
                                    std::string_view bytes) const;
    Result<Response> send_upload(const std::optional<std::string>& parent_id,
                                 std::string_view file_name, std::string_view mime_type,
                                 std::string_view bytes) const;
    Result<model::Node> upload_resource(const std::optional<std::string>& parent_id,
                                        std::string_view file_name, std::string_view mime_type,
                                        std::string_view bytes) const;
    Result<Response> upload_avatar(std::string_view file_name, std::string_view mime_type,
                                   std::string_view bytes) const;

    // Sharing (defined in share.cpp). Ids and levels are checked before anything is sent.
    // A search of fewer than 3 characters sends nothing; 404 means nobody for the people calls.
    Result<std::vector<share::Person>> find_people(std::string_view query) const;
    Result<std::optional<share::Person>> person(std::string_view id) const;
    Result<std::vector<share::Grant>> grants(std::string_view node) const;
    Result<share::Grant> grant(std::string_view node, std::string_view user,
                               std::int64_t level) const;
    Status set_grant_level(std::string_view node, std::string_view grant, std::int64_t level) const;
    Status revoke(std::string_view node, std::string_view grant) const;
    Result<std::vector<share::Invitation>> invitations(std::string_view node) const;
    Result<share::Invitation> create_invitation(std::string_view node, std::int64_t level) const;
    Status delete_invitation(std::string_view node, std::string_view invitation) const;
    // The code trimmed and otherwise as given; "the code is empty" sends nothing.
    Result<share::Joined> join(std::string_view code) const;

    // The file storage: absolute addresses, never with the tokens.
    Result<std::string> download(std::string_view address, std::uint64_t max_bytes) const;
    bool file_reachable(std::string_view address) const;

    struct Impl;

private:
    explicit ApiClient(std::unique_ptr<Impl> impl);
    // raw() with the answer as it came, its body not yet read.
    Result<Answer> raw_answer(Method method, std::string_view path,
                              const std::optional<Json>& body = std::nullopt,
                              std::uint64_t max_answer = kSmallAnswerBytes) const;
    std::unique_ptr<Impl> impl_;
};

// The body of a node sent to the server: Node::serialize() without "id" for a create, without
// an empty "id", "user_id" or "parent_id", and with "accessibility" 1 when it is null.
Result<Json> wire_body(const model::Node& node, bool for_create);

// A string value, or the digits of a non-negative integer; otherwise UnexpectedResponse
// "missing field <key>".
Result<std::string> str_field(const Json& value, std::string_view key);
Result<model::UserInfo> parse_user(const Json& value);

// One percent-encoded path segment. An empty id, "." and ".." are refused (a Network error of
// the builder kind, which is not a network failure), so an id can never change the path.
Result<std::string> path_segment(std::string_view id);
Result<std::string> user_nodes_path(std::string_view user_id);
Result<std::string> shared_nodes_path(std::string_view user_id);

// The MIME type of an upload: a media type "type/subtype" of token characters with optional
// parameters, no control characters.
bool valid_media_type(std::string_view mime_type);

}  // namespace velmar_core::api
