#pragma once

// The node lists and single-node answers read as a whole tree, the way every other answer is
// read: what the in-place reader must agree with, row for row and word for word.

#include <string>
#include <vector>

#include "velmar_core/api.hpp"
#include "velmar_core/model.hpp"

namespace velmar_test {

inline velmar_core::Result<velmar_core::api::Json> tree_result(const std::string& body) {
    velmar_core::api::Response response{nullptr, 200};
    if (!body.empty()) {
        velmar_core::api::Json value = velmar_core::model::parse_bounded(body);
        if (value.is_discarded())
            response.body_unreadable = true;
        else
            response.body = std::move(value);
    }
    return std::move(response).into_result();
}

inline velmar_core::Result<std::vector<velmar_core::model::Node>> tree_read_list(
    const std::string& body) {
    VTRY_ASSIGN(velmar_core::api::Json payload, tree_result(body));
    return velmar_core::model::nodes_from_json(std::move(payload));
}

inline velmar_core::Result<velmar_core::model::Node> tree_read_node(const std::string& body) {
    VTRY_ASSIGN(velmar_core::api::Json payload, tree_result(body));
    auto found = payload.is_object() ? payload.find("node") : payload.end();
    if (found == payload.end())
        return velmar_core::error::Error::unexpected_response("missing node");
    return velmar_core::model::Node::deserialize(std::move(*found));
}

}  // namespace velmar_test
