#pragma once

// A partial update of a node, as update_node takes it. Every field is optional; an absent key and
// JSON null both leave the stored field alone. The patch is a JSON object (unknown keys ignored)
// or an array of at most nine values in the field order below; no field is checked beyond its
// JSON type. Integers are signed 64-bit.

#include <cstdint>
#include <optional>
#include <string>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib {

struct NodePatch {
    std::optional<std::string> name;
    std::optional<std::string> description;  // empty clears it
    std::optional<std::string> tags;         // empty clears them
    std::optional<std::string> content;
    std::optional<std::string> content_compiled;
    std::optional<velmar_core::model::Json> metadata;  // replaces the whole value
    std::optional<std::int64_t> accessibility;
    std::optional<std::int64_t> access;
    std::optional<std::int64_t> color;  // negative is stored as -1

    // A refusal is a Json error worded as the command layer's readers word theirs.
    static velmar_core::Result<NodePatch> deserialize(const velmar_core::model::Json& value);

    void apply(velmar_core::model::LocalNode& node) const;
};

}  // namespace velmar_lib
