#include "api_node_reader.hpp"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "json_fields.hpp"

namespace velmar_core::api {

namespace {

namespace od = simdjson::ondemand;
namespace fields = model::fields;
using error::Error;
using model::Node;

static_assert(simdjson::SIMDJSON_PADDING <= kBodyPadding);

// The envelope holds the list, the list holds the nodes, a node holds its values.
constexpr int kEnvelopeValueRoom = model::kMaxJsonDepth - 1;
constexpr int kNodeValueRoom = model::kMaxJsonDepth - 3;
constexpr std::size_t kIdField = 0;
constexpr std::size_t kUpdatedField = 20;

enum class Kind { Text, OptText, Int, OptInt, Other };

// What the quick reads take; anything else goes to the field's own reader.
struct WireField {
    Kind kind;
    void (*set_text)(Node&, std::string_view);
    void (*set_int)(Node&, std::int64_t);
};

#define VELMAR_TEXT(member)                                                          \
    WireField {                                                                      \
        Kind::Text, [](Node& n, std::string_view s) { n.member.assign(s); }, nullptr \
    }
#define VELMAR_OPT_TEXT(member)                                                          \
    WireField {                                                                          \
        Kind::OptText, [](Node& n, std::string_view s) { n.member.emplace(s); }, nullptr \
    }
#define VELMAR_INT(member)                                                \
    WireField {                                                           \
        Kind::Int, nullptr, [](Node& n, std::int64_t v) { n.member = v; } \
    }
#define VELMAR_OPT_INT(member)                                               \
    WireField {                                                              \
        Kind::OptInt, nullptr, [](Node& n, std::int64_t v) { n.member = v; } \
    }

const WireField kWireFields[] = {
    VELMAR_TEXT(id),
    VELMAR_TEXT(user_id),
    VELMAR_OPT_TEXT(parent_id),
    VELMAR_TEXT(name),
    VELMAR_OPT_TEXT(description),
    VELMAR_OPT_TEXT(tags),
    VELMAR_INT(role),
    VELMAR_OPT_INT(color),
    VELMAR_OPT_TEXT(icon),
    VELMAR_OPT_TEXT(thumbnail),
    VELMAR_OPT_TEXT(theme),
    VELMAR_OPT_INT(accessibility),
    VELMAR_INT(access),
    VELMAR_OPT_INT(display),
    VELMAR_OPT_INT(order),
    VELMAR_OPT_TEXT(content),
    VELMAR_OPT_TEXT(content_compiled),
    VELMAR_OPT_INT(size),
    WireField{Kind::Other, nullptr, nullptr},  // metadata: any JSON value
    VELMAR_INT(created_timestamp),
    VELMAR_INT(updated_timestamp),
};

#undef VELMAR_TEXT
#undef VELMAR_OPT_TEXT
#undef VELMAR_INT
#undef VELMAR_OPT_INT

static_assert(std::size(kWireFields) == fields::kNodeFieldCount);

// Looked up for every key of every node read: the names are measured once.
std::optional<std::size_t> field_index(std::string_view key) {
    static const auto names = [] {
        std::array<std::string_view, fields::kNodeFieldCount> all;
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = fields::node_field_name(i);
        return all;
    }();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape at `at` (the backslash), or -1.
int code_unit_at(std::string_view s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_digit(s[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The escapes between a string's quotes are ones nlohmann takes: the parser checks them only in
// strings it unescapes, and this reader leaves most strings as they are. A surrogate escape must
// be a high one followed by a low one.
bool escapes_valid(std::string_view s) {
    for (std::size_t at = 0;;) {
        const void* found = std::memchr(s.data() + at, '\\', s.size() - at);
        if (!found) return true;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
        if (at + 1 >= s.size()) return false;
        char c = s[at + 1];
        if (c != 'u') {
            if (!std::strchr("\"\\/bfnrt", c) || c == '\0') return false;
            at += 2;
            continue;
        }
        int unit = code_unit_at(s, at);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        at += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = code_unit_at(s, at);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            at += 6;
        }
    }
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_white(std::string_view text) {
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

// The text between the quotes of a string's token (which may carry white space after it).
std::optional<std::string_view> string_inside(std::string_view token) {
    while (!token.empty() && is_white(token.back())) token.remove_suffix(1);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
    return token.substr(1, token.size() - 2);
}

// The key of a field, unescaped only when it holds an escape.
bool key_of(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* at = start;
    while (*at != '"' && *at != '\\') ++at;  // the parser has found the key's closing quote
    if (*at == '"') {
        key = std::string_view(start, static_cast<std::size_t>(at - start));
        return true;
    }
    for (at = start; *at != '"'; ++at)
        if (*at == '\\') ++at;
    if (!escapes_valid(std::string_view(start, static_cast<std::size_t>(at - start)))) return false;
    return !field.unescaped_key().get(key);
}

// Steps past a scalar whose token was read. Left where it stands, the walk to the object's next
// key would take a string followed by ':' for that key.
bool consume_scalar(od::value& value, od::json_type type) {
    switch (type) {
        case od::json_type::string: {
            od::raw_json_string unread;
            return !value.get_raw_json_string().get(unread);
        }
        case od::json_type::number: {
            // simdjson refuses an exponent of more than 19 digits, which JSON allows
            // (1e000000000000000000000 is 1), so what is a number is the tree parser's word here
            // and in the callers. A number get_double cannot step past is left to the walk to the
            // next value, which steps over exactly one token and then wants ',' or a bracket.
            double unread = 0;
            if (!value.get_double().get(unread)) return true;
            return !model::parse_bounded(value.raw_json_token()).is_discarded();
        }
        case od::json_type::boolean: {
            bool unread = false;
            return !value.get_bool().get(unread);
        }
        case od::json_type::null: {
            bool is_null = false;
            return !value.is_null().get(is_null) && is_null;
        }
        default:
            return false;
    }
}

// The text of a value as it stands in the body; the value is consumed (a container walked to its
// end).
bool raw_text(od::value& value, od::json_type type, std::string_view& raw) {
    if (type == od::json_type::object) {
        od::object object;
        return !value.get_object().get(object) && !object.raw_json().get(raw);
    }
    if (type == od::json_type::array) {
        od::array array;
        return !value.get_array().get(array) && !array.raw_json().get(raw);
    }
    raw = value.raw_json_token();
    return consume_scalar(value, type);
}

// A value read as nlohmann reads it: discarded when it is not JSON or nests deeper than `room`.
model::Json tree_of(od::value& value, int room) {
    od::json_type type;
    std::string_view raw;
    if (value.type().get(type) || !raw_text(value, type, raw))
        return model::Json(model::Json::value_t::discarded);
    return model::parse_bounded(raw, room);
}

// A value no reader looks at is still checked to be JSON, as a whole-text parser would.
bool skip_checked(od::value& value, int room) {
    od::json_type type;
    std::string_view raw;
    if (value.type().get(type) || !raw_text(value, type, raw)) return false;
    if (type == od::json_type::string) {
        auto inside = string_inside(raw);
        return inside && escapes_valid(*inside);
    }
    return !model::parse_bounded(raw, room).is_discarded();
}

// The first refused field of a row, in declared order (Node::deserialize looks them up so).
using FieldErrors = std::array<std::optional<Error>, fields::kNodeFieldCount>;

std::optional<Error> first_of(FieldErrors& errors) {
    for (auto& e : errors)
        if (e) return std::move(e);
    return std::nullopt;
}

class NodeListReader {
public:
    // `single`: the result is one node's answer, `{"node": node}`, instead of a list.
    explicit NodeListReader(const WantNode& want, bool single = false)
        : want_(want), single_(single) {}

    Result<std::vector<ListedRow>> read(std::string& body) {
        if (body.empty()) return std::vector<ListedRow>{};
        // The parser ends a number at a NUL as at its padding; no JSON text holds one.
        if (std::memchr(body.data(), '\0', body.size())) return not_json();
        // The parser's test of a null document looks one byte too far ("null " refused, "null-\n"
        // taken): a null document is read here, never by it.
        if (trim_white(body) == "null") return std::vector<ListedRow>{};
        body.reserve(body.size() + kBodyPadding);
        od::parser parser;
        od::document doc;
        simdjson::padded_string_view padded(body.data(), body.size(), body.capacity());
        if (parser.iterate(padded).get(doc) || !read_envelope(doc)) return not_json();
        // Nothing may follow the envelope.
        const char* after = nullptr;
        if (!doc.current_location().get(after)) return not_json();
        if (error_) return std::move(*error_);
        return std::move(rows_);
    }

private:
    static Error not_json() {
        return Error::unexpected_response("the answer is not the server's JSON");
    }

    // The type of a document or value; a null is read here, as the type alone leaves a bare
    // `nul` unchecked. False when it is not JSON.
    template <class Value>
    static bool type_of(Value& value, od::json_type& type) {
        if (value.type().get(type)) return false;
        if (type != od::json_type::null) return true;
        bool is_null = false;
        return !value.is_null().get(is_null) && is_null;
    }

    bool read_envelope(od::document& doc) {
        od::json_type type;
        od::object envelope;
        if (doc.type().get(type) || type != od::json_type::object || doc.get_object().get(envelope))
            return false;
        for (auto entry : envelope) {
            od::field field;
            std::string_view key;
            if (std::move(entry).get(field) || !key_of(field, key)) return false;
            od::value value = field.value();
            if (key != "result") {
                if (!skip_checked(value, kEnvelopeValueRoom)) return false;
                continue;
            }
            // A repeated key: the last one counts.
            rows_.clear();
            error_.reset();
            if (!(single_ ? read_node_result(value) : read_result(value))) return false;
        }
        return true;
    }

    // A result that is no object, or holds no node, leaves no row: the caller's "missing node".
    bool read_node_result(od::value& value) {
        od::json_type type;
        if (value.type().get(type)) return false;
        if (type != od::json_type::object) return skip_checked(value, kEnvelopeValueRoom);
        od::object result;
        if (value.get_object().get(result)) return false;
        for (auto entry : result) {
            od::field field;
            std::string_view key;
            if (std::move(entry).get(field) || !key_of(field, key)) return false;
            od::value inner = field.value();
            if (key != "node") {
                if (!skip_checked(inner, kEnvelopeValueRoom - 1)) return false;
                continue;
            }
            rows_.clear();
            error_.reset();
            if (!read_row(inner)) return false;
        }
        return true;
    }

    bool read_result(od::value& value) {
        od::json_type type;
        if (!type_of(value, type)) return false;
        if (type == od::json_type::null) return true;
        if (type != od::json_type::array) {
            model::Json tree = tree_of(value, kEnvelopeValueRoom);
            if (tree.is_discarded()) return false;
            error_ = model::nodes_from_json(std::move(tree)).error();
            return true;
        }
        od::array list;
        if (value.get_array().get(list)) return false;
        for (auto element : list) {
            od::value row;
            if (element.get(row) || !read_row(row)) return false;
        }
        return true;
    }

    // A row of the list; once a row is refused, the rest are only checked to be JSON.
    bool read_row(od::value& value) {
        od::json_type type;
        if (value.type().get(type)) return false;
        Node node;
        std::optional<Error> refused;
        if (type == od::json_type::object) {
            od::object object;
            if (value.get_object().get(object)) return false;
            FieldErrors errors;
            if (!read_object(object, node, errors, false)) return false;
            refused = first_of(errors);
            if (!refused && !error_ && want_(node.id, node.updated_timestamp)) {
                // The second pass builds what the first only checked.
                ListedRow row{node.id, node.updated_timestamp, std::make_unique<Node>()};
                if (object.reset().error() || !read_object(object, *row.node, errors, true))
                    return false;
                rows_.push_back(std::move(row));
                return true;
            }
        } else if (type == od::json_type::array) {
            od::array array;
            if (value.get_array().get(array) || !read_array(array, node, refused)) return false;
            if (!refused && !error_ && want_(node.id, node.updated_timestamp)) {
                rows_.push_back(ListedRow{node.id, node.updated_timestamp,
                                          std::make_unique<Node>(std::move(node))});
                return true;
            }
        } else {
            model::Json tree = tree_of(value, kNodeValueRoom);
            if (tree.is_discarded()) return false;
            refused = Node::deserialize(std::move(tree)).error();
        }
        if (refused && !error_) error_ = std::move(refused);
        if (!error_)
            rows_.push_back(ListedRow{std::move(node.id), node.updated_timestamp, nullptr});
        return true;
    }

    // One pass over a row's fields: `whole` fills every field, otherwise only the id and the
    // stamp are kept and the rest are checked.
    bool read_object(od::object& object, Node& node, FieldErrors& errors, bool whole) {
        for (auto entry : object) {
            od::field field;
            std::string_view key;
            if (std::move(entry).get(field) || !key_of(field, key)) return false;
            od::value value = field.value();
            auto index = field_index(key);
            if (!index) {
                if (!skip_checked(value, kNodeValueRoom)) return false;
                continue;
            }
            bool keep = whole || *index == kIdField || *index == kUpdatedField;
            if (!read_field(*index, value, node, errors[*index], keep)) return false;
        }
        return true;
    }

    bool read_array(od::array& array, Node& node, std::optional<Error>& refused) {
        FieldErrors errors;
        std::size_t count = 0;
        for (auto element : array) {
            od::value value;
            if (element.get(value)) return false;
            bool ok = count < fields::kNodeFieldCount
                          ? read_field(count, value, node, errors[count], true)
                          : skip_checked(value, kNodeValueRoom);
            if (!ok) return false;
            ++count;
        }
        if (count > fields::kNodeFieldCount) {
            refused = Error::json("invalid length " + std::to_string(count) +
                                  ", expected struct Node with " +
                                  std::to_string(fields::kNodeFieldCount) + " elements");
            return true;
        }
        refused = first_of(errors);
        return true;
    }

    // False when the value is not JSON; a refused value is the field's error instead.
    bool read_field(std::size_t index, od::value& value, Node& node, std::optional<Error>& error,
                    bool keep) {
        const WireField& wire = kWireFields[index];
        od::json_type type;
        if (value.type().get(type)) return false;
        bool text = wire.kind == Kind::Text || wire.kind == Kind::OptText;
        bool integer = wire.kind == Kind::Int || wire.kind == Kind::OptInt;
        bool optional = wire.kind == Kind::OptText || wire.kind == Kind::OptInt;
        if (type == od::json_type::string && text) {
            auto inside = string_inside(value.raw_json_token());
            if (!inside || !escapes_valid(*inside)) return false;
            if (keep) {
                std::string_view unescaped;
                if (value.get_string().get(unescaped)) return false;
                wire.set_text(node, unescaped);
            } else if (!consume_scalar(value, type)) {
                return false;
            }
            error.reset();
            return true;
        }
        if (type == od::json_type::number && integer) {
            std::int64_t n = 0;
            if (!value.get_int64().get(n)) {
                if (keep) wire.set_int(node, n);
                error.reset();
                return true;
            }
        }
        if (type == od::json_type::null && optional) {
            bool is_null = false;
            if (!value.is_null().get(is_null) && is_null) {
                model::Json null_value;
                if (keep) (void)fields::read_node_field(index, null_value, node);
                error.reset();
                return true;
            }
        }
        // Everything else (metadata, a refused value and its words) is the field reader's.
        model::Json tree = tree_of(value, kNodeValueRoom);
        if (tree.is_discarded()) return false;
        Node scratch;
        Status read = fields::read_node_field(index, tree, keep ? node : scratch);
        if (read.ok())
            error.reset();
        else
            error = std::move(read).error();
        return true;
    }

    const WantNode& want_;
    const bool single_;
    std::vector<ListedRow> rows_;
    std::optional<Error> error_;
};

}  // namespace

Result<std::vector<ListedRow>> read_node_list(std::string& body, const WantNode& want) {
    return NodeListReader(want).read(body);
}

Result<Node> read_node_answer(std::string& body) {
    const WantNode every = [](std::string_view, std::int64_t) { return true; };
    VTRY_ASSIGN(std::vector<ListedRow> rows, NodeListReader(every, true).read(body));
    if (rows.empty() || !rows.back().node) return Error::unexpected_response("missing node");
    return std::move(*rows.back().node);
}

}  // namespace velmar_core::api
