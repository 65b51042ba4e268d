// Tree operations: create, delete with the subtree, move, and manual order.

#include <algorithm>
#include <unordered_set>

#include "db_files_internal.hpp"

namespace velmar_core::db {

namespace {

// A tombstone counts as absent, so callers treat a deleted node and a missing row alike.
bool is_gone(const std::optional<LocalNode>& node) { return !node || node->deleted; }

// Deletion keeps a tombstone for a node the server knows, so the sync engine can delete it
// there; a node the server never saw leaves no row.
Status remove_or_tombstone(sqlite3* conn, const std::string& id) {
    VTRY_ASSIGN(std::optional<LocalNode> node, get_one(conn, id));
    // A row that is already missing counts as removed, so delete_node can go on with the rest of
    // its list.
    if (!node) return {};
    // A set base_ts is what marks a node as known to the server. Clearing dirty drops the mark of
    // a pending edit, leaving deleted as the row's state.
    if (node->base_ts) {
        node->deleted = true;
        node->dirty = false;
        return write_node(conn, *node);
    }
    VTRY_ASSIGN(Stmt remove, Stmt::prepare(conn, "DELETE FROM nodes WHERE id = ?1"));
    remove.bind_text(1, id);
    return remove.run();
}

Result<LocalNode> check_and_move(sqlite3* conn, std::string_view id,
                                 const std::optional<std::string>& new_parent) {
    VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
    if (is_gone(found)) return Error::not_found(std::string(id));
    LocalNode node = std::move(*found);
    if (node.node.role == model::role::resource) return Error::cannot_move("files cannot be moved");
    // An unchanged parent returns before any check of the destination and without a new stamp, a
    // write or a log entry.
    if (new_parent == node.node.parent_id) return node;
    // No parent means the top level, which needs none of the destination checks.
    if (new_parent) {
        VTRY_ASSIGN(std::optional<LocalNode> parent, get_one(conn, *new_parent));
        if (is_gone(parent)) return Error::cannot_move("the destination no longer exists");
        if (parent->node.role == model::role::resource)
            return Error::cannot_move("a file cannot contain notes");
        // The list starts with the node itself, so this refuses both the node and everything below
        // it. For A > B > C, moving A under C finds C in {A, B, C}; allowing it would close a loop
        // cut off from the top level.
        VTRY_ASSIGN(std::vector<std::string> below, subtree_ids(conn, node.node.id));
        if (std::find(below.begin(), below.end(), *new_parent) != below.end())
            return Error::cannot_move("a note cannot be moved into itself");
    }
    node.node.parent_id = new_parent;
    stamp_change(node);
    VTRY(follow_moved(conn, node));
    VTRY(write_node(conn, node));
    VTRY(log_activity(conn, now_ms(), "move", node, 1, "local"));
    return node;
}

// The second, locked half of an order change: the node is read again, since it may have gone
// while the lock was free.
Result<LocalNode> write_order(const Db& db, std::string_view id,
                              std::optional<std::int64_t> order) {
    return with_conn(db, [&](sqlite3* conn) -> Result<LocalNode> {
        VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
        if (is_gone(found)) return Error::not_found(std::string(id));
        found->node.order = order;
        stamp_change(*found);
        VTRY(write_node(conn, *found));
        return std::move(*found);
    });
}

}  // namespace

// Walks the tree breadth first, with ids serving as both the queue and the result. The given id
// comes first even if no such row exists, and tombstoned children are included because the query
// does not filter on deleted.
Result<std::vector<std::string>> subtree_ids(sqlite3* conn, std::string_view id) {
    std::vector<std::string> ids{std::string(id)};
    std::unordered_set<std::string> seen{std::string(id)};
    VTRY_ASSIGN(Stmt children, Stmt::prepare(conn, "SELECT id FROM nodes WHERE parent_id = ?1"));
    // The loop goes by index and reads the size again each time, since push_back grows the vector
    // and may reallocate it, which would invalidate iterators.
    for (std::size_t next = 0; next < ids.size(); ++next) {
        children.reset();
        children.bind_text(1, ids[next]);
        for (;;) {
            VTRY_ASSIGN(bool has_row, children.step());
            if (!has_row) break;
            VTRY_ASSIGN(std::string child, children.text(0));
            // An id is queued only the first time it is seen, so the walk ends even if the parent
            // links form a loop.
            if (seen.insert(child).second) ids.push_back(std::move(child));
        }
    }
    return ids;
}

// The row starts dirty with its content loaded, and base_ts is not set here; remove_or_tombstone
// uses that field to choose between erasing a row and keeping a tombstone.
LocalNode new_local_row(const NewNode& fresh, std::int64_t now) {
    LocalNode local;
    model::Node& n = local.node;
    n.id = model::new_local_id();
    n.name = fresh.name;
    n.parent_id = fresh.parent_id;
    n.role = fresh.role;
    n.description = fresh.description;
    n.tags = fresh.tags;
    n.content = fresh.content;
    n.content_compiled = fresh.content_compiled;
    n.metadata = fresh.metadata;
    n.accessibility = 1;
    n.access = 0;
    n.created_timestamp = now;
    n.updated_timestamp = now;
    local.dirty = true;
    local.content_loaded = true;
    return local;
}

Result<LocalNode> DbTree::create_node(const NewNode& fresh) const {
    // One reading of the clock serves both timestamps of the node and its log entry, so they agree
    // exactly.
    const std::int64_t now = now_ms();
    LocalNode local = new_local_row(fresh, now);
    return with_conn(db(), [&](sqlite3* conn) -> Result<LocalNode> {
        VTRY(follow_moved(conn, local));
        VTRY(write_node(conn, local));
        VTRY(log_activity(conn, now, "create", local, 1, "local"));
        return local;
    });
}

// The result is the number of ids in the subtree, the top included, not of rows changed:
// tombstones count again, and an unknown id succeeds with 1.
Result<std::uint64_t> DbTree::delete_node(std::string_view id) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::uint64_t> {
        VTRY_ASSIGN(std::vector<std::string> ids, subtree_ids(conn, id));
        // Read before the removal, because the log entry needs the node and its row may be erased.
        VTRY_ASSIGN(std::optional<LocalNode> top, get_one(conn, id));
        // One savepoint: a failure part-way leaves the whole subtree and the log as they were,
        // and a large folder costs one commit instead of one per node.
        VTRY(all_or_nothing(conn, [&]() -> Status {
            // The whole subtree gets one log entry carrying its size. If the top is already gone
            // nothing is logged, yet the loop still removes what lies below it.
            if (!is_gone(top))
                VTRY(log_activity(conn, now_ms(), "delete", *top,
                                  static_cast<std::int64_t>(ids.size()), "local"));
            for (const std::string& each : ids) VTRY(remove_or_tombstone(conn, each));
            return {};
        }));
        return static_cast<std::uint64_t>(ids.size());
    });
}

Result<LocalNode> DbTree::move_node(std::string_view id,
                                    const std::optional<std::string>& new_parent) const {
    return with_conn(db(), [&](sqlite3* conn) { return check_and_move(conn, id, new_parent); });
}

Result<LocalNode> DbTree::set_order(std::string_view id, std::optional<std::int64_t> order) const {
    VTRY_ASSIGN(std::optional<LocalNode> found, db().get(id));
    if (is_gone(found)) return Error::not_found(std::string(id));
    const std::optional<std::int64_t>& current = found->node.order;
    // A missing order counts as 0 when 0 is asked for, so that request writes nothing. The reverse
    // does write: clearing a stored 0 replaces it with no order.
    if (order == current || (!current && order == 0)) return std::move(*found);
    return write_order(db(), id, order);
}

// Positions start at 1 and follow the place in the list, and the result counts only the nodes
// written. Each write stands alone, so an error part-way leaves the earlier positions changed.
Result<std::uint64_t> DbTree::reorder(const std::vector<std::string>& ids) const {
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i + 1);
        VTRY_ASSIGN(std::optional<LocalNode> found, db().get(ids[i]));
        // A node that is gone is skipped but keeps its slot: for A, a deleted B and C, A gets 1
        // and C gets 3. Nodes already in place are not stamped again.
        if (is_gone(found) || found->node.order == position) continue;
        VTRY(write_order(db(), ids[i], position));
        ++written;
    }
    return written;
}

}  // namespace velmar_core::db
