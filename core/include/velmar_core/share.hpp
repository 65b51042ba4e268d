#pragma once

// Sharing nodes with other users of the server: the records of people, access grants,
// invitations and a redeemed code, their lenient readers, and the checks every id and access
// level passes before it goes into a request. The requests themselves are ApiClient's sharing
// operations (api.hpp), defined in share.cpp.
//
// Access levels: 1 view, 2 edit, 3 administrator. The server names the level "permission" in
// grants and "permission_level" in invitations; the front end calls it "level" everywhere.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/json.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::share {

// The front end's forms are compact objects with the keys in the order of the fields.
struct Person {
    std::string id;
    std::string username;
    std::string avatar;  // empty when there is none

    std::string to_json_text() const;
    bool operator==(const Person&) const = default;
};

struct Grant {
    std::string id;
    std::string node_id;
    std::string user_id;
    std::int64_t level = 0;    // the server's "permission"
    std::int64_t created = 0;  // the server's "created_timestamp"

    std::string to_json_text() const;
    bool operator==(const Grant&) const = default;
};

struct Invitation {
    std::string id;
    std::string node_id;
    std::string code;          // the server's "invitation_code"
    std::int64_t level = 0;    // the server's "permission_level"
    std::int64_t created = 0;  // the server's "created_timestamp"

    std::string to_json_text() const;
    bool operator==(const Invitation&) const = default;
};

struct Joined {
    std::string node_id;
    std::string name;
    std::int64_t level = 0;

    std::string to_json_text() const;
    bool operator==(const Joined&) const = default;
};

// The account records' lenient readers, under the names of this module.
std::string text(const nlohmann::json& value, std::string_view key);
std::int64_t number(const nlohmann::json& value, std::string_view key);

// None when the id reads as empty.
std::optional<Person> parse_person(const nlohmann::json& value);
std::optional<Grant> parse_grant(const nlohmann::json& value);
std::optional<Invitation> parse_invitation(const nlohmann::json& value);
// Never fails: a missing "node" gives empty texts, a "permission" that is not an object level 0.
Joined parse_joined(const nlohmann::json& value);

// The records of an array answer, in its order, skipping what the reader refuses; anything but
// an array gives none.
template <class T>
std::vector<T> read_list(const nlohmann::json& value,
                         std::optional<T> (*reader)(const nlohmann::json&)) {
    std::vector<T> out;
    if (!value.is_array()) return out;
    for (const nlohmann::json& element : value)
        if (std::optional<T> record = reader(element)) out.push_back(std::move(*record));
    return out;
}

// A JSON array of the records' forms.
template <class T>
std::string list_json_text(const std::vector<T>& records) {
    return json::array_text(records);
}

// Only ASCII letters, digits and "-", at least one: an id can then go into a path unencoded.
// UnexpectedResponse "not an id: <quoted text>" otherwise.
Status check_id(std::string_view id);
// 1, 2 or 3; UnexpectedResponse "access level N is not 1, 2 or 3" otherwise.
Status check_level(std::int64_t level);
// One path segment: every byte outside the unreserved set of RFC 3986 as "%XX".
std::string url_encode(std::string_view text);

}  // namespace velmar_core::share
