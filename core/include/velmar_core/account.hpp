#pragma once

// Account records of the server. The server's user records are read leniently: a missing or
// ill-typed member becomes an empty text, 0 or false, and only an empty id makes a record
// unreadable.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/result.hpp"

namespace velmar_core::account {

struct Account {
    std::string id;
    std::string username;
    std::string firstname;
    std::string lastname;
    std::string email;
    std::string avatar;
    std::int64_t role = 0;
    std::int64_t kind = 0;  // the server's "type"
    bool totp_enabled = false;
    bool totp_forced = false;
    std::int64_t created = 0;  // the server's "created_timestamp"

    // The front end's form: one compact object, keys in declared order.
    std::string to_json_text() const;
    bool operator==(const Account&) const = default;
};

// One signed-in device of the account as the server records it. It never holds the server's
// refresh token: only whether that token is the one this client signs in with.
struct ServerSession {
    std::string id;
    std::string ip;  // the server's "ip_adress"
    std::string user_agent;
    std::string location;
    std::int64_t logged_in = 0;
    std::int64_t last_used = 0;
    bool current = false;

    std::string to_json_text() const;
    bool operator==(const ServerSession&) const = default;
};

// The answer of a two-factor set-up request.
struct TotpSetup {
    std::string secret;
    std::string qr_code_url;

    std::string to_json_text() const;
};

// Changes asked for on an account; an absent field keeps the current value. An absent avatar
// is not sent at all; the empty text clears the picture.
struct UserEdit {
    std::optional<std::string> firstname;
    std::optional<std::string> lastname;
    std::optional<std::string> email;
    std::optional<std::int64_t> kind;
    std::optional<bool> totp_forced;
    std::optional<std::string> avatar;

    // The command argument "edit": an object whose null or missing keys are not given, or an
    // array of exactly six values in the order firstname, lastname, email, avatar, kind,
    // totp_forced. Failures are Json errors in the argument reader's words.
    static Result<UserEdit> deserialize(const nlohmann::json& value);
};

// An account that user administration creates; every field is required.
struct NewAccount {
    std::string username;
    std::string password;
    std::string email;
    std::string firstname;
    std::string lastname;
    std::int64_t kind = 0;
    bool totp_forced = false;

    // The command argument "user": an object, or an array of the seven values in declared order.
    static Result<NewAccount> deserialize(const nlohmann::json& value);
};

// The member `key` of an object as text: a string as it is, a number in its JSON decimal form,
// anything else (or a missing member, or a value that is not an object) the empty text.
std::string text(const nlohmann::json& value, std::string_view key);
// An integer member that fits a signed 64-bit integer; anything else 0.
std::int64_t integer(const nlohmann::json& value, std::string_view key);
// A JSON boolean member; anything else false.
bool boolean(const nlohmann::json& value, std::string_view key);

// UnexpectedResponse "a user without an id" when the id reads as empty.
Result<Account> parse_account(const nlohmann::json& value);
// The elements of an array that read as accounts, in the server's order; anything else is empty.
std::vector<Account> parse_accounts(const nlohmann::json& value);
// Stable, by the full lower-case of the user name compared as UTF-8 bytes.
void sort_by_username(std::vector<Account>& accounts);

// Active entries that were not logged out, marked current when their refresh token is
// `refresh_token` (present and not empty), current first, then latest use first; anything that
// is not an array gives none.
std::vector<ServerSession> parse_sessions(const nlohmann::json& value,
                                          const std::optional<std::string>& refresh_token);
TotpSetup parse_totp_setup(const nlohmann::json& value);
// The string elements of the member "backup_codes" when it is an array, in order; else none.
std::vector<std::string> backup_codes(const nlohmann::json& value);

// JSON arrays of the records' objects.
std::string to_json_text(const std::vector<Account>& accounts);
std::string to_json_text(const std::vector<ServerSession>& sessions);

}  // namespace velmar_core::account
