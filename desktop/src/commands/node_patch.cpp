/*
 * Reads a partial update from JSON and writes it into a node. Both accepted shapes end in
 * read_field: an object is searched by field name, an array is taken by position. An empty
 * optional means "leave alone" from reading through to apply. The first bad field ends the
 * reading, so a caller never gets a half-read patch.
 */
#include "commands/node_patch.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
using velmar_core::model::describe;
using velmar_core::model::Json;

namespace {

constexpr std::size_t kFieldCount = 9;
// A field's index here is also its place in the array form and its case in read_field, so
// reordering changes what existing arrays mean. A new field needs the count, a name and a case;
// without the case it would land in `color`.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "name",     "description",   "tags",   "content", "content_compiled",
    "metadata", "accessibility", "access", "color"};

Error refused(std::string text) { return Error::json(std::move(text)); }

Status read_text(const Json& value, std::optional<std::string>& out) {
    if (value.is_null()) return {};
    if (!value.is_string())
        return refused("invalid type: " + describe(value) + ", expected a string");
    out = value.get<std::string>();
    return {};
}

Status read_integer(const Json& value, std::optional<std::int64_t>& out) {
    if (value.is_null()) return {};
    // The JSON library keeps large positive numbers as unsigned, and these also count as integers,
    // so they are tested first. 9223372036854775807 passes, while 9223372036854775808 is refused
    // instead of turning negative in the cast.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return refused("invalid value: " + describe(value) + ", expected i64");
        out = static_cast<std::int64_t>(value.get<std::uint64_t>());
        return {};
    }
    // A number with a fraction part, even 1.0, is not an integer to the library and is refused.
    if (!value.is_number_integer())
        return refused("invalid type: " + describe(value) + ", expected i64");
    out = value.get<std::int64_t>();
    return {};
}

Status read_field(std::size_t index, const Json& value, NodePatch& patch) {
    switch (index) {
        case 0:
            return read_text(value, patch.name);
        case 1:
            return read_text(value, patch.description);
        case 2:
            return read_text(value, patch.tags);
        case 3:
            return read_text(value, patch.content);
        case 4:
            return read_text(value, patch.content_compiled);
        case 5:
            // Any JSON type except null is accepted as metadata.
            if (!value.is_null()) patch.metadata = value;
            return {};
        case 6:
            return read_integer(value, patch.accessibility);
        case 7:
            return read_integer(value, patch.access);
        default:
            return read_integer(value, patch.color);
    }
}

std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

Result<NodePatch> NodePatch::deserialize(const Json& value) {
    NodePatch patch;
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            // The search follows kFieldNames and not the order of keys in the object: if both
            // `color` and `name` are wrong, the error is about `name`.
            auto found = value.find(kFieldNames[i]);
            if (found != value.end()) VTRY(read_field(i, *found, patch));
        }
        return patch;
    }
    if (value.is_array()) {
        // Checked before reading, so read_field never sees an index past the last field. A shorter
        // array is fine: two values set the name and the description only.
        if (value.size() > kFieldCount)
            return refused("invalid length " + std::to_string(value.size()) +
                           ", expected fewer elements in array");
        for (std::size_t i = 0; i < value.size(); ++i) VTRY(read_field(i, value[i], patch));
        return patch;
    }
    return refused("invalid type: " + describe(value) + ", expected struct NodePatch");
}

void NodePatch::apply(velmar_core::model::LocalNode& local) const {
    velmar_core::model::Node& node = local.node;
    if (name) node.name = *name;
    if (description) node.description = unless_empty(*description);
    if (tags) node.tags = unless_empty(*tags);
    if (content) node.content = *content;
    if (content_compiled) node.content_compiled = *content_compiled;
    // So -5 is stored as -1, while 0 and 7 are stored unchanged.
    if (color) node.color = *color < 0 ? -1 : *color;
    if (metadata) node.metadata = *metadata;
    if (accessibility) node.accessibility = *accessibility;
    if (access) node.access = *access;
}

}  // namespace velmar_lib
