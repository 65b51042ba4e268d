#pragma once

// The reader of the server's node lists and single-node answers. A list answer (some 25 MB at
// 20,000 nodes) is read on demand, in place in the receive buffer, without a tree of it; a Node is
// built only for the rows the caller wants. What it refuses, and in which words, is what
// Node::deserialize refuses: a text that is not JSON or nests deeper than kMaxJsonDepth is "the
// answer is not the server's JSON"; a value of the wrong type is the first refused field of the
// first refused row.

#include <string>
#include <vector>

#include "velmar_core/api.hpp"

namespace velmar_core::api {

// Room the transport leaves past every body it receives, for a parser that reads whole blocks.
inline constexpr std::size_t kBodyPadding = 64;

// The rows of a 2xx answer's body, `{"result": [node, ...]}`; an empty body, a null one and a
// null result are an empty list. `body` is read in place; it grows by kBodyPadding only when the
// transport did not leave that room.
Result<std::vector<ListedRow>> read_node_list(std::string& body, const WantNode& want);

// The node of a 2xx answer to one node's read, `{"result": {"node": node}}`, read the same way;
// a body without a node is "missing node".
Result<model::Node> read_node_answer(std::string& body);

}  // namespace velmar_core::api
