#pragma once

// The strict readers of one field of a command's record, in the words of the argument errors
// ("invalid type: string \"1\", expected i64"). The records' own readers (Node, NewNode, the
// account arguments) are built from these, so every record refuses a value the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::model::fields {

// A Json error "invalid type: <found>, expected <expected>".
error::Error wrong_type(const Json& value, std::string_view expected);

Status read_text(const Json& v, std::string& out);
// Null reads as absent.
Status read_opt_text(const Json& v, std::optional<std::string>& out);
// The same, taking the text out of a value that is not read again.
Status read_text(Json& v, std::string& out);
Status read_opt_text(Json& v, std::optional<std::string>& out);
// An integer that fits a signed 64-bit integer.
Status read_int(const Json& v, std::int64_t& out);
Status read_opt_int(const Json& v, std::optional<std::int64_t>& out);
Status read_bool(const Json& v, bool& out);
Status read_opt_bool(const Json& v, std::optional<bool>& out);

// The fields of a Node in declared order, which is also the order of its array form.
inline constexpr std::size_t kNodeFieldCount = 21;
std::string_view node_field_name(std::size_t index);
// The reader of field `index`, with Node::deserialize's words for a refused value.
Status read_node_field(std::size_t index, Json& value, Node& node);

}  // namespace velmar_core::model::fields
