#pragma once

// Account records of the server. The server's user records are read leniently: a missing or
// ill-typed member becomes an empty text, 0 or false, and only an empty id makes a record
// unreadable.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Changes asked for on an account; an absent field keeps the current value. An absent avatar
// is not sent at all; the empty text clears the picture.
struct UserEdit {
    std::optional<std::string> firstname;
    std::optional<std::string> lastname;
    std::optional<std::string> email;
    std::optional<std::int64_t> kind;
    std::optional<bool> totp_forced;
    std::optional<std::string> avatar;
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

}  // namespace velmar_core::account
