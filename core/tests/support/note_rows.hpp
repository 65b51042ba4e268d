#pragma once

#include <optional>
#include <string>

#include "support/db_fixture.hpp"

namespace velmar_test {

// A note row (make_node's stamps) with the given texts.
inline LocalNode make_note(std::string id, std::optional<std::string> content,
                           std::optional<std::string> compiled = std::nullopt) {
    LocalNode n = make_node(std::move(id), velmar_core::model::role::document);
    n.node.content = std::move(content);
    n.node.content_compiled = std::move(compiled);
    return n;
}

}  // namespace velmar_test
