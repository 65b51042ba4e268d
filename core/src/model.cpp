/*
 * Turns node records into JSON and back, and keeps the small helpers that go with ids. Reading is
 * table-driven: read_record walks a field table whose entries pair a key with a typed reader,
 * taking a record as an object by key or as an array by position, and the first reader that fails
 * ends the read. Writing goes either through a Json value or straight into a json::Writer. The
 * readers move text out of their input, so the entry points that take a const value work on a
 * copy. Text from outside goes through a depth check before it is parsed.
 */
#include "velmar_core/model.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "json_fields.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/random.hpp"

namespace velmar_core::model {

using error::Error;

namespace fields {

// The message shows the value found as well as the type wanted: the number 5 in a text field gives
// "invalid type: integer `5`, expected a string".
Error wrong_type(const Json& value, std::string_view expected) {
    return Error::json("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// The readers take the text out of the value they read: a record is read from a value of its
// own (a copy, or a list's element about to go), never from one that is read again.
Status read_text(Json& v, std::string& out) {
    // The check has to come first, since get_ref throws on a value of another type and these
    // readers report through Status instead.
    if (!v.is_string()) return wrong_type(v, "a string");
    out = std::move(v.get_ref<std::string&>());
    return {};
}

// An explicit null clears the field. A key that is absent never gets here, because read_record
// skips it.
Status read_opt_text(Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return wrong_type(v, "a string");
    out = std::move(v.get_ref<std::string&>());
    return {};
}

// The const overloads copy the text. Overload resolution picks them for a const Json, so a value
// that will be read again must be passed as const.
Status read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return wrong_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
}

Status read_opt_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::string text;
    VTRY(read_text(v, text));
    out = std::move(text);
    return {};
}

// nlohmann counts unsigned values as integers too, so the unsigned case is tested first. That is
// where the range matters: 9223372036854775807 is accepted, while 9223372036854775808 would turn
// negative in the cast and is refused. A number stored as floating point, even 1.0, is a wrong
// type.
Status read_int(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error::json("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        out = static_cast<std::int64_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return {};
    }
    return wrong_type(v, "i64");
}

Status read_opt_int(const Json& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Reading into a local keeps `out` as it was when the value is refused.
    std::int64_t n = 0;
    VTRY(read_int(v, n));
    out = n;
    return {};
}

Status read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status read_opt_bool(const Json& v, std::optional<bool>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    bool b = false;
    VTRY(read_bool(v, b));
    out = b;
    return {};
}

}  // namespace fields

namespace {

using namespace fields;

// Takes any JSON value unchecked, so metadata may turn out to be a string or an array. Code that
// looks for keys in it has to test is_object first.
Status read_opt_json(Json& v, std::optional<Json>& out) {
    if (v.is_null())
        out.reset();
    else
        out = std::move(v);
    return {};
}

// A record's fields in declared order, each with the reader of its value.
template <class Record>
struct Field {
    const char* name;
    // A plain function pointer, so the reader may be a lambda only if it captures nothing.
    Status (*read)(Json&, Record&);
};

// The key is the member's name turned into a string, so renaming a member also renames its JSON
// key. The lambda passes a non-const Json, which selects the readers that move text out.
#define VELMAR_FIELD(Record, member, reader)                              \
    Field<Record> {                                                       \
#member, [](Json & v, Record & r) { return reader(v, r.member); } \
    }

// The order is part of the format: an array is read by position, and node_field_name and
// read_node_field index this table. A new field put in the middle shifts the meaning of every
// later position.
const Field<Node> kNodeFields[] = {
    VELMAR_FIELD(Node, id, read_text),
    VELMAR_FIELD(Node, user_id, read_text),
    VELMAR_FIELD(Node, parent_id, read_opt_text),
    VELMAR_FIELD(Node, name, read_text),
    VELMAR_FIELD(Node, description, read_opt_text),
    VELMAR_FIELD(Node, tags, read_opt_text),
    VELMAR_FIELD(Node, role, read_int),
    VELMAR_FIELD(Node, color, read_opt_int),
    VELMAR_FIELD(Node, icon, read_opt_text),
    VELMAR_FIELD(Node, thumbnail, read_opt_text),
    VELMAR_FIELD(Node, theme, read_opt_text),
    VELMAR_FIELD(Node, accessibility, read_opt_int),
    VELMAR_FIELD(Node, access, read_int),
    VELMAR_FIELD(Node, display, read_opt_int),
    VELMAR_FIELD(Node, order, read_opt_int),
    VELMAR_FIELD(Node, content, read_opt_text),
    VELMAR_FIELD(Node, content_compiled, read_opt_text),
    VELMAR_FIELD(Node, size, read_opt_int),
    VELMAR_FIELD(Node, metadata, read_opt_json),
    VELMAR_FIELD(Node, created_timestamp, read_int),
    VELMAR_FIELD(Node, updated_timestamp, read_int),
};

// Has its own order, different from that of Node: the array ["Plan", null, 1] sets name to "Plan",
// leaves parent_id empty and sets role to 1.
const Field<NewNode> kNewNodeFields[] = {
    VELMAR_FIELD(NewNode, name, read_text),
    VELMAR_FIELD(NewNode, parent_id, read_opt_text),
    VELMAR_FIELD(NewNode, role, read_int),
    VELMAR_FIELD(NewNode, description, read_opt_text),
    VELMAR_FIELD(NewNode, tags, read_opt_text),
    VELMAR_FIELD(NewNode, content, read_opt_text),
    VELMAR_FIELD(NewNode, content_compiled, read_opt_text),
    VELMAR_FIELD(NewNode, metadata, read_opt_json),
};

#undef VELMAR_FIELD

// Code that counts on kNodeFieldCount stays in step with the table: adding a row without raising
// the constant does not compile.
static_assert(std::size(kNodeFields) == fields::kNodeFieldCount);

// Uses up `value`, whose texts are moved into the record. In an object, unknown keys are ignored
// and a missing key leaves the member as the record's construction set it. An array may be shorter
// than the table, which leaves the remaining members untouched.
template <class Record, std::size_t N>
Result<Record> read_record(Json& value, const Field<Record> (&fields)[N],
                           std::string_view type_name) {
    Record record;
    if (value.is_object()) {
        for (const Field<Record>& field : fields) {
            auto it = value.find(field.name);
            if (it == value.end()) continue;
            VTRY(field.read(*it, record));
        }
        return record;
    }
    if (value.is_array()) {
        // A longer array is refused before the loop, which would otherwise index past the end of
        // the table.
        if (value.size() > N)
            return Error::json("invalid length " + std::to_string(value.size()) + ", expected " +
                               std::string(type_name) + " with " + std::to_string(N) + " elements");
        for (std::size_t i = 0; i < value.size(); ++i) VTRY(fields[i].read(value[i], record));
        return record;
    }
    return wrong_type(value, type_name);
}

// The explicit null keeps the key in the output, and read_opt_text and read_opt_int turn it back
// into an empty optional.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

namespace fields {

// The index is not checked, here or in read_node_field; callers keep it below kNodeFieldCount.
std::string_view node_field_name(std::size_t index) { return kNodeFields[index].name; }

Status read_node_field(std::size_t index, Json& value, Node& node) {
    return kNodeFields[index].read(value, node);
}

}  // namespace fields

// The callback holds a reference to the flag, so the flag must outlive the parse and start out
// false. The parser reports the outermost bracket at depth 0, so kMaxJsonDepth levels pass and the
// next one sets the flag. From then on every event is rejected, and the flag tells the caller that
// depth was the cause.
Json::parser_callback_t depth_guard(bool& too_deep) {
    return [&too_deep](int depth, Json::parse_event_t event, Json&) {
        bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) too_deep = true;
        return !too_deep;
    };
}

namespace {

// Whether brackets outside strings nest deeper than `limit`. Exact for JSON; text that is not
// JSON may be miscounted, but the parser refuses it anyway.
bool nests_deeper_than(std::string_view text, int limit) {
    // With a limit of 2, "[[1]]" reaches depth 2 and passes, while "[[[" stops at the third
    // bracket.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '"':
                // Brackets inside a string do not count. The character after a backslash is
                // skipped, so an escaped quote does not end the string early.
                for (++i; i < text.size() && text[i] != '"'; ++i)
                    if (text[i] == '\\') ++i;
                break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

Json parse_bounded(std::string_view text) { return parse_bounded(text, kMaxJsonDepth); }

// Text that is too deep, holds a NUL or is malformed gives the same discarded value, so callers
// test is_discarded() and cannot tell the causes apart. The depth scan has to precede the parse to
// keep deeply nested input away from it.
Json parse_bounded(std::string_view text, int max_depth) {
    // One scan for the depth, then the plain parser: a callback on every value costs more.
    if (nests_deeper_than(text, max_depth)) return Json(Json::value_t::discarded);
    // nlohmann takes a NUL for the end of the text and would ignore whatever follows it; no JSON
    // text holds one.
    if (!text.empty() && std::memchr(text.data(), '\0', text.size()))
        return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Writes every key, with null for an empty optional. The keys have to match kNodeFields for
// deserialize to read the result back.
Json Node::serialize() const {
    Json j = Json::object();
    j["id"] = id;
    j["user_id"] = user_id;
    j["parent_id"] = opt(parent_id);
    j["name"] = name;
    j["description"] = opt(description);
    j["tags"] = opt(tags);
    j["role"] = role;
    j["color"] = opt(color);
    j["icon"] = opt(icon);
    j["thumbnail"] = opt(thumbnail);
    j["theme"] = opt(theme);
    j["accessibility"] = opt(accessibility);
    j["access"] = access;
    j["display"] = opt(display);
    j["order"] = opt(order);
    j["content"] = opt(content);
    j["content_compiled"] = opt(content_compiled);
    j["size"] = opt(size);
    j["metadata"] = metadata ? *metadata : Json(nullptr);
    j["created_timestamp"] = created_timestamp;
    j["updated_timestamp"] = updated_timestamp;
    return j;
}

std::string Node::to_json_text() const { return json::compact(serialize()); }

// Copies first because reading empties the texts of its source; the caller's value stays whole.
// Pass an rvalue to avoid the copy.
Result<Node> Node::deserialize(const Json& value) { return deserialize(Json(value)); }

Result<Node> Node::deserialize(Json&& value) {
    return read_record(value, kNodeFields, "struct Node");
}

Result<std::vector<Node>> nodes_from_json(const Json& value) {
    return nodes_from_json(Json(value));
}

// Null counts as an empty list, anything else that is not an array is an error, and one bad
// element fails the whole list.
Result<std::vector<Node>> nodes_from_json(Json&& value) {
    std::vector<Node> nodes;
    if (value.is_null()) return nodes;
    if (!value.is_array()) return wrong_type(value, "a sequence");
    nodes.reserve(value.size());
    for (Json& element : value) {
        VTRY_ASSIGN(Node node, Node::deserialize(std::move(element)));
        nodes.push_back(std::move(node));
        element = nullptr;  // what was read goes as the list is read
    }
    return nodes;
}

std::string LocalNode::to_json_text() const {
    json::Writer w;
    write_json(w);
    return std::move(w).text();
}

// The node's fields and the local ones go side by side into one flat object. The names are spelled
// out here separately from Node::serialize, so a new node field has to be added in both.
void LocalNode::write_json(json::Writer& w) const {
    const Node& n = node;
    w.begin_object()
        .field("id", n.id)
        .field("user_id", n.user_id)
        .field("parent_id", n.parent_id)
        .field("name", n.name)
        .field("description", n.description)
        .field("tags", n.tags)
        .field("role", n.role)
        .field("color", n.color)
        .field("icon", n.icon)
        .field("thumbnail", n.thumbnail)
        .field("theme", n.theme)
        .field("accessibility", n.accessibility)
        .field("access", n.access)
        .field("display", n.display)
        .field("order", n.order)
        .field("content", n.content)
        .field("content_compiled", n.content_compiled)
        .field("size", n.size)
        .field("metadata", n.metadata)
        .field("created_timestamp", n.created_timestamp)
        .field("updated_timestamp", n.updated_timestamp)
        .field("base_ts", base_ts)
        .field("dirty", dirty)
        .field("deleted", deleted)
        .field("content_loaded", content_loaded);
    // Only shared nodes carry it: the own ones make up nearly every list.
    if (shared_level) w.field("shared_level", *shared_level);
    w.end_object();
}

std::string to_json_text(const std::vector<LocalNode>& nodes) {
    json::Writer w;
    return std::move(w.array(nodes, [](json::Writer& out,
                                       const LocalNode& node) { node.write_json(out); }))
        .text();
}

// An absent node becomes the JSON literal null, so the result is valid JSON in either case.
std::string to_json_text(const std::optional<LocalNode>& node) {
    return node ? node->to_json_text() : "null";
}

// The copy is needed because read_record moves the texts out of what it reads.
Result<NewNode> NewNode::deserialize(const Json& value) {
    Json record = value;
    return read_record(record, kNewNodeFields, "struct NewNode");
}

// Every failure, whether the arguments are no object, the key is missing or the record is bad,
// comes back as one kind of message that names the command and its argument.
Result<NewNode> NewNode::from_command(const Json& args) {
    auto bad = [](const std::string& why) {
        return Error::message("invalid args `new` for command `create_node`: " + why);
    };
    if (!args.is_object()) return bad("command arguments must be an object");
    auto it = args.find("new");
    if (it == args.end()) return bad("command create_node missing required key new");
    Result<NewNode> read = deserialize(*it);
    if (!read.ok()) {
        // For a JSON error the bare message is used; any other kind of error is turned into text
        // whole.
        const error::JsonError* js = read.error().json_error();
        return bad(js ? js->message : read.error().to_string());
    }
    return read;
}

std::string UserInfo::to_json_text() const {
    json::Writer w;
    w.begin_object().field("id", id).field("username", username).end_object();
    return std::move(w).text();
}

// Scalars are shown with their value, but arrays and objects only by kind, so a large container
// cannot swell an error message. Strings go through json::compact, which adds the quotes.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + json::compact(value) + "`";
        case Json::value_t::string:
            return "string " + json::compact(value);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

bool is_local_id(std::string_view id) { return id.starts_with(kLocalIdPrefix); }

// The prefix is what is_local_id tests for, so ids made here are recognised by it.
std::string new_local_id() { return std::string(kLocalIdPrefix) + random_uuid(); }

// Goes through emplace so that lengths_ is filled along with the map.
IdMap::IdMap(std::initializer_list<std::pair<const std::string, std::string>> ids) {
    for (const auto& [old_id, new_id] : ids) emplace(old_id, new_id);
}

void IdMap::emplace(std::string old_id, std::string new_id) {
    // Taken before the move below, after which old_id no longer has a dependable size.
    const std::size_t length = old_id.size();
    // An old id that is already mapped keeps its first new id, and its length is already listed.
    if (!ids_.emplace(std::move(old_id), std::move(new_id)).second) return;
    // lengths_ is kept in descending order without duplicates. With 42 and 36 listed, adding 40
    // finds the place of 36 and gives 42, 40, 36; adding 36 again inserts nothing.
    auto at = std::lower_bound(lengths_.begin(), lengths_.end(), length, std::greater<>());
    if (at == lengths_.end() || *at != length) lengths_.insert(at, length);
}

const std::string* IdMap::find(std::string_view old_id) const {
    auto found = ids_.find(old_id);
    return found == ids_.end() ? nullptr : &found->second;
}

// For ids that must be present: a missing one throws, whereas find returns null.
const std::string& IdMap::at(std::string_view old_id) const {
    const std::string* found = find(old_id);
    if (!found) throw std::out_of_range("no new id for " + std::string(old_id));
    return *found;
}

// Trying the longest length first keeps an id that begins another from winning: with "ab" and
// "abcd" mapped, the text "abcde" at 0 matches "abcd" with length 4. Without a match the result is
// a default Match.
IdMap::Match IdMap::longest_at(std::string_view text, std::size_t at) const {
    for (std::size_t length : lengths_) {
        // The first test protects the subtraction, which would wrap around for an `at` beyond the
        // end.
        if (at > text.size() || length > text.size() - at) continue;
        if (const std::string* found = find(text.substr(at, length))) return {found, length};
    }
    return {};
}

}  // namespace velmar_core::model
