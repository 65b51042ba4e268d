/*
 * Builds the error values passed around by the core, turns them into readable text and sorts them
 * for callers that must decide how to react. Each error has a kind, and the factories fill only
 * what that kind needs: plain text, the server's status fields, or a structured detail for
 * network, database and JSON failures. to_string picks its source by kind, while the predicates at
 * the end look at the kind, the status and the network detail, never at the message text.
 */
#include "velmar_core/error.hpp"

namespace velmar_core::error {

Error Error::with_text(Kind kind, std::string text) {
    Error e(kind);
    e.text_ = std::move(text);
    return e;
}

// The message goes into detail_ and text_ is not filled, so readers must go through
// network_error(); the database and JSON factories work the same way.
Error Error::network(NetworkError err) {
    Error e(Kind::Network);
    e.detail_ = std::move(err);
    return e;
}

Error Error::network(NetworkKind kind, std::string message, std::vector<std::string> causes) {
    return network(NetworkError{kind, std::move(message), std::move(causes)});
}

// json_body matters later: is_server_verdict accepts a 4xx answer only with it set. retry_after is
// printed by to_string as seconds.
Error Error::server(std::uint16_t status, std::string message, bool json_body,
                    std::optional<std::uint32_t> retry_after) {
    Error e = with_text(Kind::Server, std::move(message));
    e.status_ = status;
    e.json_body_ = json_body;
    e.retry_after_ = retry_after;
    return e;
}

Error Error::database(int code, std::string message) {
    Error e(Kind::Database);
    e.detail_ = DatabaseError{code, std::move(message)};
    return e;
}

Error Error::json(std::string message) {
    Error e(Kind::Json);
    e.detail_ = JsonError{std::move(message)};
    return e;
}

Error Error::unexpected_response(std::string text) {
    return with_text(Kind::UnexpectedResponse, std::move(text));
}
Error Error::not_found(std::string id) { return with_text(Kind::NotFound, std::move(id)); }
Error Error::two_factor_setup_required() { return Error(Kind::TwoFactorSetupRequired); }
Error Error::not_signed_in() { return Error(Kind::NotSignedIn); }
Error Error::wrong_account() { return Error(Kind::WrongAccount); }
Error Error::message(std::string text) { return with_text(Kind::Message, std::move(text)); }
Error Error::sync_running() { return Error(Kind::SyncRunning); }
Error Error::storage_not_set() { return Error(Kind::StorageNotSet); }
Error Error::invalid_storage_address(std::string text) {
    return with_text(Kind::InvalidStorageAddress, std::move(text));
}
Error Error::invalid_address(std::string text) {
    return with_text(Kind::InvalidAddress, std::move(text));
}
Error Error::file_unavailable(std::string text) {
    return with_text(Kind::FileUnavailable, std::move(text));
}
Error Error::transfer(std::string text) { return with_text(Kind::Transfer, std::move(text)); }
Error Error::cannot_move(std::string text) { return with_text(Kind::CannotMove, std::move(text)); }

// These accessors return null when detail_ holds another type. The pointer leads into this Error,
// so it must not outlive it.
const NetworkError* Error::network_error() const { return std::get_if<NetworkError>(&detail_); }
const DatabaseError* Error::database_error() const { return std::get_if<DatabaseError>(&detail_); }
const JsonError* Error::json_error() const { return std::get_if<JsonError>(&detail_); }

std::string Error::to_string() const {
    switch (kind_) {
        case Kind::Network: {
            const NetworkError* net = network_error();
            std::string chain = net ? net->message : std::string();
            if (net) {
                // Causes are appended in their stored order: "send failed" with causes "tls" and
                // "closed" reads "network error: send failed: tls: closed".
                for (const std::string& cause : net->causes) {
                    chain += ": ";
                    chain += cause;
                }
            }
            return "network error: " + chain;
        }
        case Kind::Server: {
            std::string shown = "server returned " + std::to_string(status_) + ": " + text_;
            if (retry_after_) shown += " (retry after " + std::to_string(*retry_after_) + " s)";
            return shown;
        }
        case Kind::Database: {
            const DatabaseError* db = database_error();
            return "database error: " + (db ? db->message : std::string());
        }
        case Kind::Json: {
            const JsonError* js = json_error();
            return "invalid json: " + (js ? js->message : std::string());
        }
        case Kind::UnexpectedResponse:
            return "unexpected server response: " + text_;
        case Kind::NotFound:
            return "not found: " + text_;
        case Kind::TwoFactorSetupRequired:
            return "two-factor authentication must be enabled on the server first";
        case Kind::NotSignedIn:
            return "not signed in";
        case Kind::WrongAccount:
            return "this local database belongs to a different account";
        // Message, like Transfer below, is shown without a prefix, so its text must make sense
        // alone.
        case Kind::Message:
            return text_;
        case Kind::SyncRunning:
            return "a sync is already running";
        case Kind::StorageNotSet:
            return "the address of the file storage is not set";
        case Kind::InvalidStorageAddress:
            return "invalid storage address: " + text_;
        case Kind::InvalidAddress:
            return "invalid address: " + text_;
        case Kind::FileUnavailable:
            return "file is not available: " + text_;
        case Kind::Transfer:
            return text_;
        case Kind::CannotMove:
            return "cannot move: " + text_;
    }
    // Reached only if kind_ matches none of the cases; a new kind without a case would show its
    // bare text.
    return text_;
}

// Being of kind Network is not enough: only connect, timeout and request failures count, and other
// network kinds give false.
bool Error::is_network() const {
    const NetworkError* net = network_error();
    if (kind_ != Kind::Network || !net) return false;
    return net->kind == NetworkKind::Connect || net->kind == NetworkKind::Timeout ||
           net->kind == NetworkKind::Request;
}

bool Error::is_unavailable() const {
    // Any status from 500 up counts as unavailable, so 503 does and 429 does not.
    return is_network() || (kind_ == Kind::Server && status_ > 499);
}

// Without a JSON body a 4xx is not taken as the server's own decision; a 404 with an HTML page, as
// a proxy might send, gives false.
bool Error::is_server_verdict() const {
    return kind_ == Kind::Server && json_body_ && status_ >= 400 && status_ <= 499;
}

bool Error::is_refusal() const { return is_server_verdict() && (status_ == 401 || status_ == 403); }

// Unlike is_refusal, this ignores the body: a 401 without JSON ends the session though it is no
// refusal, and a 403 never ends it.
bool Error::ends_session() const { return kind_ == Kind::Server && status_ == 401; }

std::ostream& operator<<(std::ostream& out, const Error& err) { return out << err.to_string(); }

}  // namespace velmar_core::error
