#pragma once

// Tree operations: create, delete with the subtree, move, and manual order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// Tree operations of the store (sources in db_tree.cpp).
class DbTree : protected DbPart<DbTree> {
public:
    Result<LocalNode> create_node(const NewNode& fresh) const;
    // The number of ids in the deleted subtree.
    Result<std::uint64_t> delete_node(std::string_view id) const;
    Result<LocalNode> move_node(std::string_view id,
                                const std::optional<std::string>& new_parent) const;
    Result<LocalNode> set_order(std::string_view id, std::optional<std::int64_t> order) const;
    // Gives each listed node its 1-based position as order; the number of nodes written.
    Result<std::uint64_t> reorder(const std::vector<std::string>& ids) const;

protected:
    DbTree() = default;

private:
    friend class DbPart<DbTree>;
};

}  // namespace velmar_core::db
