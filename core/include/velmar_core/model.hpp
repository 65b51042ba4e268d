#pragma once

// Node records and their JSON forms. Node is the server's and the backup archive's form (keys
// written in ascending order); LocalNode adds the store's sync bookkeeping and only goes out, to
// the front end, with its keys in declared order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmar_core/result.hpp"

namespace velmar_core::json {
class Writer;
}

namespace velmar_core::model {

using Json = nlohmann::json;

namespace role {
inline constexpr std::int64_t team = 0;
inline constexpr std::int64_t workspace = 1;
inline constexpr std::int64_t category = 2;
inline constexpr std::int64_t document = 3;
inline constexpr std::int64_t resource = 4;
}  // namespace role

using NodeRole = std::int64_t;

struct Node {
    std::string id;
    std::string user_id;
    std::optional<std::string> parent_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> tags;
    NodeRole role = 0;
    std::optional<std::int64_t> color;
    std::optional<std::string> icon;
    std::optional<std::string> thumbnail;
    std::optional<std::string> theme;
    std::optional<std::int64_t> accessibility;
    std::int64_t access = 0;
    std::optional<std::int64_t> display;
    std::optional<std::int64_t> order;
    std::optional<std::string> content;
    std::optional<std::string> content_compiled;
    std::optional<std::int64_t> size;
    std::optional<Json> metadata;
    std::int64_t created_timestamp = 0;
    std::int64_t updated_timestamp = 0;

    // The generic JSON value: every one of the 21 keys, absent optionals as null.
    Json serialize() const;
    // Compact text of serialize(), keys in ascending byte order; invalid UTF-8 is replaced.
    std::string to_json_text() const;
    static Result<Node> deserialize(const Json& value);
    // The same, taking the texts out of `value` instead of copying them.
    static Result<Node> deserialize(Json&& value);

    bool operator==(const Node&) const = default;
};

// A JSON array of nodes; null counts as an empty list.
Result<std::vector<Node>> nodes_from_json(const Json& value);
// The same, taking the texts out of `value`: a list answer of 25 MB is not held twice.
Result<std::vector<Node>> nodes_from_json(Json&& value);

struct LocalNode {
    Node node;
    std::optional<std::int64_t> base_ts;
    bool dirty = false;
    bool deleted = false;
    bool content_loaded = false;
    // Another user's node: the access level its owner gave this user (never stored with the row).
    std::optional<std::int64_t> shared_level{};

    // The command answer: one compact object, keys in declared order.
    std::string to_json_text() const;
    // The same object written into a longer text.
    void write_json(json::Writer& out) const;

    bool operator==(const LocalNode&) const = default;
};

// A JSON array of LocalNode objects.
std::string to_json_text(const std::vector<LocalNode>& nodes);
// The object, or null.
std::string to_json_text(const std::optional<LocalNode>& node);

struct NewNode {
    std::string name;
    std::optional<std::string> parent_id;
    NodeRole role = 0;
    std::optional<std::string> description;
    std::optional<std::string> tags;
    std::optional<std::string> content;
    std::optional<std::string> content_compiled;
    std::optional<Json> metadata;

    static Result<NewNode> deserialize(const Json& value);
    // The create_node command's arguments: the record under the key "new".
    static Result<NewNode> from_command(const Json& args);
};

struct UserInfo {
    std::string id;
    std::string username;

    std::string to_json_text() const;
    bool operator==(const UserInfo&) const = default;
};

// A provisional id, made on this device before the server gave the node its own: the prefix and
// a version-4 UUID, kLocalIdBytes in all.
inline constexpr std::string_view kLocalIdPrefix = "local-";
inline constexpr std::size_t kLocalIdBytes = kLocalIdPrefix.size() + 36;
bool is_local_id(std::string_view id);
// A fresh provisional id: "local-" and a random UUID.
std::string new_local_id();

// Old ids -> new ids, for rewriting the ids a text names. At a place in a text the longest old id
// that starts there is meant, so that an id that begins another one cannot break the longer one;
// the lengths of the old ids are kept, so a look at one place costs a few hash look-ups whatever
// the number of ids.
class IdMap {
public:
    IdMap() = default;
    IdMap(std::initializer_list<std::pair<const std::string, std::string>> ids);

    // A second entry for an old id keeps the first.
    void emplace(std::string old_id, std::string new_id);
    const std::string* find(std::string_view old_id) const;
    // Throws std::out_of_range when the id is not mapped.
    const std::string& at(std::string_view old_id) const;
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    const auto& entries() const { return ids_; }

    struct Match {
        const std::string* new_id = nullptr;  // none when no old id starts there
        std::size_t length = 0;               // of the old id
    };
    Match longest_at(std::string_view text, std::size_t at) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> ids_;
    std::vector<std::size_t> lengths_;  // longest first
};

// What a found value is, in the words of the readers' errors ("invalid type: X, expected Y"):
// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string describe(const Json& value);

// Copying, comparing and destroying a value recurse, so text from outside (a server answer, an
// archive, a stored column) is parsed with its nesting bounded: a few hundred KB nested tens of
// thousands of levels deep would overflow the stack.
inline constexpr int kMaxJsonDepth = 256;
// A parser callback that builds nothing nested deeper than kMaxJsonDepth and sets `too_deep`
// when it meets such nesting.
Json::parser_callback_t depth_guard(bool& too_deep);
// `text` parsed: a discarded value when it is not JSON or nests deeper than kMaxJsonDepth.
Json parse_bounded(std::string_view text);
// The same with another bound: a value read out of a larger text nests at most as deep as the
// text's bound leaves room for below it.
Json parse_bounded(std::string_view text, int max_depth);

}  // namespace velmar_core::model
