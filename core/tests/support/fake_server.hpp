#pragma once

// A test double of the notes server on real loopback sockets: the API listener answers sign-in,
// token refresh, accounts, nodes and uploads the way the server does; a second listener serves
// the stored files under /velmar/<user id>/<stored name>. Tests seed it, inspect what it holds,
// read the log of every request it got, and make it fail the next requests of a path.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/api.hpp"
#include "velmar_core/model.hpp"

namespace velmar_test {

struct FakeUser {
    std::string id;  // given one of 15 to 20 digits when empty
    std::string username;
    std::string password;
    std::string firstname;
    std::string lastname;
    std::string email;
    std::string avatar;
    std::int64_t role = 0;
    std::int64_t kind = 0;
    bool totp_enabled = false;  // sign-in answers 202 "2FA_REQUIRED"
    bool totp_forced = false;
    bool totp_to_enable = false;  // sign-in answers 202 "2FA_TO_ENABLE"
    // Base32; add_user gives a fresh one when two-factor is on and none is set. Sign-in and
    // turning it off take this secret's current code (velmar_test::totp_now).
    std::string totp_secret;
    std::int64_t created = 0;
};

struct LoggedRequest {
    std::string listener;  // "api" or "storage"
    std::string method;
    std::string target;                               // as sent, not decoded
    std::string path;                                 // decoded, without the query
    std::string version;                              // "HTTP/1.1"
    int remote_port = 0;                              // tells connections apart
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool has_header(std::string_view name) const;
    std::string header(std::string_view name) const;  // the first value, or empty
};

// What the next requests of a path get instead of their answer.
struct Failure {
    enum class Kind {
        Status,             // the status with {"message": message}
        HtmlPage,           // 200 with an HTML page
        Delay,              // the normal answer, after `delay`
        DropBeforeAnswer,   // the connection closes before any byte of the answer
        DropMidBody,        // the normal head, half the body, then the connection closes
        LyingLength,        // Content-Length says `declared_length`, the real body follows
        Chunked,            // the normal answer without Content-Length, in chunks
        Answer,             // exactly `status`, `headers` and `body`
        Held,               // the normal answer once the test calls release_held()
        HeldAnswer,         // the request carried out at once, its answer sent on release_held()
        DropAfterActing,    // the request carried out, then the connection closes without answer
        LandsLate,          // the connection closes at once; the request is carried out on
                            // release_held(), as one that outlived its client's time-out
        StatusAfterActing,  // the request carried out, then `status` as a gateway answers it
    };
    Kind kind = Kind::Status;
    int status = 500;
    std::string message = "internal error";
    std::chrono::milliseconds delay{0};
    std::size_t declared_length = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them

    static Failure with_status(int status, std::string message);
    static Failure html_page();
    static Failure delayed(std::chrono::milliseconds delay);
    // For a test that acts while a request is under way: wait_until_held() tells it arrived.
    static Failure held();
    // A request the server has acted on while its answer is still on the way.
    static Failure held_answer();
    static Failure drop_before_answer();
    static Failure drop_after_acting();
    static Failure lands_late();
    static Failure status_after_acting(int status);
    static Failure drop_mid_body();
    static Failure lying_length(std::size_t declared_length);
    static Failure chunked();
    static Failure answer(int status, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers = {
                              {"Content-Type", "application/json"}});
};

struct FakeServerOptions {
    bool tls = false;  // both listeners speak HTTPS with a certificate of a fresh test CA
    // Both listeners on a free 127.0.0.x, the file storage on port 9000 there.
    bool storage_on_port_9000 = false;
    // The API listener also serves /velmar/…
    bool storage_on_api_listener = false;
};

class FakeServer {
public:
    FakeServer();
    explicit FakeServer(FakeServerOptions options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    const std::string& host() const;
    int port() const;
    int storage_port() const;
    std::string base_url() const;       // scheme://host:port, the server address for ApiClient
    std::string storage_base() const;   // scheme://host:storage_port/velmar/
    const std::string& ca_pem() const;  // empty without TLS
    // A client of this server: its CA trusted, every time-out set to `timeout`.
    // The default holds a TLS handshake under a sanitizer on a loaded two-core machine.
    velmar_core::api::ApiClient make_client(
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    velmar_core::api::TestSettings client_settings(
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Seeding and inspection.
    std::string add_user(FakeUser user);
    std::optional<FakeUser> user(std::string_view id) const;
    // A node owned by node.user_id; id and stamps are given when missing (0 or empty).
    std::string add_node(velmar_core::model::Node node);
    std::optional<velmar_core::model::Node> node(std::string_view id) const;
    std::vector<velmar_core::model::Node> nodes() const;
    void share_node(std::string_view node_id, std::string_view user_id);
    // Stores a file for the storage listener and answers its public address.
    std::string store_file(std::string_view user_id, std::string_view stored_name,
                           std::string bytes, std::string content_type);
    std::optional<std::string> stored_file(std::string_view user_id,
                                           std::string_view stored_name) const;
    // The server's stamp clock: strictly increasing, never the client's.
    std::int64_t last_stamp() const;

    // Sign-in state.
    void expire_access_tokens();   // every access token now answers 401
    void revoke_refresh_tokens();  // every refresh now answers 401
    // Signs the user in without a request; answers {access token, refresh token}.
    std::pair<std::string, std::string> issue_tokens(std::string_view user_id);

    // Both listeners close (connections to them are refused) and open again on the same ports,
    // with everything the double holds kept.
    void stop_listening();
    void resume_listening();

    // Behaviour.
    void set_accepted_mime_types(std::vector<std::string> types);  // empty: every type
    void set_lists_include_content(bool include);  // node lists with or without note texts
    // The next `count` requests of a decoded path fail; with a method ("GET", "PUT" …) only
    // requests of that method do, and the others pass untouched.
    void fail_next(std::string path, int count, Failure failure, std::string method = {});
    // Drops every failure still waiting, of every path.
    void clear_failures();
    // Until a request with Failure::held() waits (false after `limit`), and lets every waiting
    // one go on with its normal answer.
    bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    void release_held();
    // Until every held request has been carried out (false after `limit`): its effect on what
    // the double holds is there, whether or not its client still waits for the answer.
    bool wait_until_none_held(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // The request log, oldest first.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmar_test
