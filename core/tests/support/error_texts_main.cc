// Prints the display text of every error kind, one JSON object a line, with the payloads the core
// really gives them. The page's reader of error texts is checked against this output, so a text
// changed here fails the page's tests instead of reaching the user in English.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmar_core/error.hpp"

namespace {

using velmar_core::error::Error;
using velmar_core::error::Kind;
using velmar_core::error::NetworkKind;

struct Sample {
    const char* name;  // what the page's test expects of it
    Error error;
};

// Every kind's samples; the switch has no default, so a new kind without samples fails the build.
std::vector<Sample> samples(Kind kind) {
    switch (kind) {
        case Kind::Network:
            return {
                {"refused", Error::network(NetworkKind::Connect, "Couldn't connect to server",
                                           {"Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                            "Connection refused"})},
                {"timeout", Error::network(NetworkKind::Timeout, "Timeout was reached",
                                           {"Operation timed out after 30001 milliseconds"})},
                {"dropped", Error::network(NetworkKind::Request,
                                           "Server returned nothing (no "
                                           "headers, no data)")},
                {"body", Error::network(NetworkKind::Body, "the server's answer is too large",
                                        {"more than 67108864 bytes"})},
                {"builder", Error::network(NetworkKind::Builder,
                                           "URL using bad/illegal format or "
                                           "missing URL")},
            };
        case Kind::Server:
            return {
                {"500", Error::server(500, "internal server error", true)},
                {"500 database down", Error::server(500, "could not connect to database", true)},
                {"502 page", Error::server(502, "request failed", false)},
                {"503 empty", Error::server(503, "request failed", false)},
                {"429", Error::server(429, "too many requests", true, 30)},
                {"429 second step", Error::server(429, "too many attempts, try again later", true)},
                {"413", Error::server(413, "request failed", false)},
                {"401", Error::server(401, "invalid credentials", true)},
                {"403", Error::server(403, "forbidden", true)},
                {"404", Error::server(404, "not found", true)},
                {"download", Error::server(404, "download failed")},
            };
        case Kind::Database:
            return {
                {"full", Error::database(13, "database or disk is full")},
                {"not a database", Error::database(26, "file is not a database")},
            };
        case Kind::Json:
            return {{"json", Error::json("[json.exception.parse_error.101] parse error")}};
        case Kind::UnexpectedResponse:
            return {
                {"unexpected", Error::unexpected_response("the answer is not the server's JSON")}};
        case Kind::NotFound:
            return {{"not found", Error::not_found("0b6f")}};
        case Kind::TwoFactorSetupRequired:
            return {{"two-factor", Error::two_factor_setup_required()}};
        case Kind::NotSignedIn:
            return {{"not signed in", Error::not_signed_in()}};
        case Kind::WrongAccount:
            return {{"wrong account", Error::wrong_account()}};
        case Kind::Message:
            return {{"message", Error::message("sync is paused")}};
        case Kind::SyncRunning:
            return {{"sync running", Error::sync_running()}};
        case Kind::StorageNotSet:
            return {{"storage not set", Error::storage_not_set()}};
        case Kind::InvalidStorageAddress:
            return {{"storage address", Error::invalid_storage_address("ftp://files")}};
        case Kind::InvalidAddress:
            return {{"address", Error::invalid_address("the address has no host")}};
        case Kind::FileUnavailable:
            return {{"file unavailable", Error::file_unavailable("the local copy of the file is "
                                                                 "missing")}};
        case Kind::Transfer:
            return {{"transfer", Error::transfer("the archive has too many entries")}};
        case Kind::CannotMove:
            return {{"cannot move", Error::cannot_move("a note cannot be moved into itself")}};
    }
    return {};
}

}  // namespace

int main() {
    for (int k = 0; k <= static_cast<int>(Kind::CannotMove); ++k) {
        const Kind kind = static_cast<Kind>(k);
        for (const Sample& s : samples(kind)) {
            nlohmann::json line = {{"kind", k}, {"sample", s.name}, {"text", s.error.to_string()}};
            std::puts(line.dump().c_str());
        }
    }
    return 0;
}
