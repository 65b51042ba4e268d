#pragma once

// The node commands: each takes the current session ("not signed in" without one) and runs one
// operation of the notes store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state.hpp"
#include "commands/node_patch.hpp"
#include "velmar_core/model.hpp"

namespace velmar_lib {

using velmar_core::model::LocalNode;

// What a note's write answers, and the page is told at once, when the open database's file was
// removed or replaced while the program ran.
inline constexpr std::string_view STORAGE_LOST =
    "Файл базы заметок удалён или заменён, пока Velmar работал: правки больше не сохраняются. "
    "Текст остаётся в окне — скопируйте его, прежде чем закрывать Velmar.";

// Every live node; only files keep their texts (a note's text travels through get_node).
velmar_core::Result<std::vector<LocalNode>> list_nodes(const AppState& state);
// The same nodes one at a time (see Db::each_visible_without_texts): the list's answer is
// written as the rows are read.
velmar_core::Status each_listed_node(
    const AppState& state, const std::function<velmar_core::Status(const LocalNode&)>& visit);
velmar_core::Result<std::optional<LocalNode>> get_node(const AppState& state, std::string_view id);
velmar_core::Result<LocalNode> create_node(const AppState& state,
                                           const velmar_core::model::NewNode& fresh);
// Read (an alias followed), merged, stamped, written and logged as an "edit" under one hold of the
// store's lock; the node under its current id.
velmar_core::Result<LocalNode> update_node(const AppState& state, std::string_view id,
                                           const NodePatch& patch);
velmar_core::Result<LocalNode> move_node(const AppState& state, std::string_view id,
                                         const std::optional<std::string>& parent_id);
velmar_core::Result<LocalNode> set_order(const AppState& state, std::string_view id,
                                         std::optional<std::int64_t> order);
velmar_core::Result<std::uint64_t> reorder_nodes(const AppState& state,
                                                 const std::vector<std::string>& ids);
velmar_core::Result<std::uint64_t> delete_node(const AppState& state, std::string_view id);
velmar_core::Result<std::uint64_t> pending_changes(const AppState& state);
velmar_core::Result<std::uint64_t> move_files(const AppState& state,
                                              const std::vector<std::string>& ids,
                                              const std::optional<std::string>& parent_id);

}  // namespace velmar_lib
