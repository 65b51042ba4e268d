#pragma once

// The one error type of the core library. Its display text is the whole of what a user sees of
// a failure, so payload texts never hold a key, a token, a password or an SQL statement.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace velmar_core::error {

// The HTTP client's own class of a failure; is_network follows it.
enum class NetworkKind {
    Connect,  // the host could not be reached (TLS failures included)
    Timeout,  // the request's time-out ran out, at any stage
    Request,  // sending the request, or the connection ended before the answer's head
    Body,     // reading or decoding the answer's body after its head arrived
    Builder,  // the client or the request could not be built (bad address, bad header value)
};

struct NetworkError {
    NetworkKind kind = NetworkKind::Request;
    std::string message;              // the client's own text
    std::vector<std::string> causes;  // underlying causes, outermost first
};

struct DatabaseError {
    int code = 0;         // SQLite's extended result code, or 0 for a failure of the binding itself
    std::string message;  // SQLite's text of the error
};

struct JsonError {
    std::string message;
};

enum class Kind {
    Network,
    Server,
    Database,
    Json,
    UnexpectedResponse,
    NotFound,
    TwoFactorSetupRequired,
    NotSignedIn,
    WrongAccount,
    Message,
    SyncRunning,
    StorageNotSet,
    InvalidStorageAddress,
    InvalidAddress,
    FileUnavailable,
    Transfer,
    CannotMove,
};

class Error {
public:
    static Error network(NetworkError err);
    static Error network(NetworkKind kind, std::string message,
                         std::vector<std::string> causes = {});
    // `json_body`: the answer's body was the server's own JSON, not a proxy's page or nothing.
    // `retry_after`: the seconds the answer's Retry-After asked for; the display text says them.
    static Error server(std::uint16_t status, std::string message, bool json_body = false,
                        std::optional<std::uint32_t> retry_after = std::nullopt);
    static Error database(int code, std::string message);
    static Error json(std::string message);
    static Error unexpected_response(std::string text);
    static Error not_found(std::string id);
    static Error two_factor_setup_required();
    static Error not_signed_in();
    static Error wrong_account();
    static Error message(std::string text);
    static Error sync_running();
    static Error storage_not_set();
    static Error invalid_storage_address(std::string text);
    static Error invalid_address(std::string text);
    static Error file_unavailable(std::string text);
    static Error transfer(std::string text);
    static Error cannot_move(std::string text);

    Kind kind() const { return kind_; }

    // The display text.
    std::string to_string() const;

    bool is_network() const;
    bool is_unavailable() const;
    // The server itself, in its JSON, answered with a 4xx status: a verdict on the request, where a
    // gateway's 502, a dropped connection or a portal's page are no verdict at all.
    bool is_server_verdict() const;
    // A verdict of 401 or 403: the sign-in was refused, not merely left unconfirmed.
    bool is_refusal() const;
    // A 401 that stands: the access token was refused and no refresh could renew it, so every
    // further request of the session is refused the same way.
    bool ends_session() const;

    // Payload accessors; each is meaningful only for its variants.
    std::uint16_t status() const { return status_; }                           // Server
    std::optional<std::uint32_t> retry_after() const { return retry_after_; }  // Server
    const std::string& text() const { return text_; }  // every text variant, Server's message
    const NetworkError* network_error() const;         // Network
    const DatabaseError* database_error() const;       // Database
    const JsonError* json_error() const;               // Json

private:
    Error(Kind kind) : kind_(kind) {}
    static Error with_text(Kind kind, std::string text);

    Kind kind_;
    std::uint16_t status_ = 0;
    bool json_body_ = false;                    // Server
    std::optional<std::uint32_t> retry_after_;  // Server
    std::string text_;
    std::variant<std::monostate, NetworkError, DatabaseError, JsonError> detail_;
};

std::ostream& operator<<(std::ostream& out, const Error& err);

}  // namespace velmar_core::error
