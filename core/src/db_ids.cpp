// Id replacement after the server created a node, conflict copies, detaching, and the in-place
// rewriting of note texts and kanban boards.

#include <chrono>
#include <cstdio>

#include "db_files_internal.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

constexpr std::size_t kNameChars = 50;

Status run_pair(sqlite3* conn, const char* sql, std::string_view first, std::string_view second) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, first).bind_text(2, second);
    return stmt.run();
}

// Every occurrence, left to right; true when anything changed.
bool replace_all(std::string& text, std::string_view find, std::string_view replacement) {
    bool changed = false;
    for (std::size_t at = text.find(find); at != std::string::npos;
         at = text.find(find, at + replacement.size())) {
        text.replace(at, find.size(), replacement);
        changed = true;
    }
    return changed;
}

bool replace_in(std::optional<std::string>& text, std::string_view find,
                std::string_view replacement) {
    return text && replace_all(*text, find, replacement);
}

// Moves the entries of the two kanban maps keyed by node id; true when anything changed.
bool remap_board(model::Json& metadata, const std::string& old_id, const std::string& new_id) {
    if (!metadata.is_object()) return false;
    auto board = metadata.find("kanban");
    if (board == metadata.end() || !board->is_object()) return false;
    bool changed = false;
    for (const char* key : {"cardColumns", "users"}) {
        auto map = board->find(key);
        if (map == board->end() || !map->is_object()) continue;
        auto entry = map->find(old_id);
        if (entry == map->end()) continue;
        model::Json value = std::move(*entry);
        map->erase(entry);
        (*map)[new_id] = std::move(value);
        changed = true;
    }
    return changed;
}

}  // namespace

std::string conflict_copy_name(std::string_view name, std::int64_t at_ms) {
    using namespace std::chrono;
    const sys_seconds at{seconds{(at_ms < 0 ? 0 : at_ms) / 1000}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    const std::string suffix = std::string(" (конфликт ") + stamp + ")";
    const std::size_t suffix_chars = text::char_count(suffix);
    const std::size_t keep = suffix_chars >= kNameChars ? 0 : kNameChars - suffix_chars;
    return std::string(text::first_chars(name, keep)) + suffix;
}

void apply_file_name(LocalNode& file, std::string_view full_name) {
    model::Node& n = file.node;
    n.name = resource::clip_name(full_name, kNameChars);
    n.content = std::string(full_name);
    if (!n.metadata)
        n.metadata = model::Json{{"original_path", std::string(full_name)}};
    else if (n.metadata->is_object())
        (*n.metadata)["original_path"] = std::string(full_name);
}

Status Db::replace_id(std::string_view old_id, std::string_view new_id) const {
    return with_conn(*this, [&](sqlite3* conn) {
        // A half-done replacement would leave children under an id no node has any more.
        return all_or_nothing(conn, [&]() -> Status {
            VTRY(run_pair(conn, "UPDATE nodes SET id = ?2 WHERE id = ?1", old_id, new_id));
            VTRY(run_pair(conn, "UPDATE nodes SET parent_id = ?2 WHERE parent_id = ?1", old_id,
                          new_id));
            VTRY(run_pair(conn, "UPDATE blobs SET id = ?2 WHERE id = ?1", old_id, new_id));
            VTRY(run_pair(conn, "UPDATE held SET id = ?2 WHERE id = ?1", old_id, new_id));
            VTRY(run_pair(conn, "UPDATE activity SET node_id = ?2 WHERE node_id = ?1", old_id,
                          new_id));
            if (model::is_local_id(old_id)) VTRY(state_set(conn, alias_key(old_id), new_id));
            return {};
        });
    });
}

Result<std::uint64_t> Db::rewrite_text(std::string_view find, std::string_view replacement) const {
    // An empty text occurs everywhere and would never stop being replaced.
    if (find.empty()) return std::uint64_t{0};
    VTRY_ASSIGN(
        std::vector<std::string> ids,
        with_conn(*this, [&](sqlite3* conn) -> Result<std::vector<std::string>> {
            VTRY_ASSIGN(
                Stmt stmt,
                Stmt::prepare(conn, "SELECT id FROM nodes WHERE role = " VELMAR_SQL_ROLE_DOCUMENT
                                    " AND deleted = 0 AND "
                                    "(instr(content, ?1) > 0 OR instr(content_compiled, ?1) > 0)"));
            stmt.bind_text(1, find);
            return read_texts(stmt);
        }));
    std::uint64_t rewritten = 0;
    for (const std::string& id : ids) {
        // The note is read again under the lock, so an edit made since the search is kept.
        VTRY_ASSIGN(bool changed, with_conn(*this, [&](sqlite3* conn) {
                        return edit_if_changed(conn, id, [&](LocalNode& note) {
                            const bool in_content =
                                replace_in(note.node.content, find, replacement);
                            const bool in_compiled =
                                replace_in(note.node.content_compiled, find, replacement);
                            return in_content || in_compiled;
                        });
                    }));
        if (changed) ++rewritten;
    }
    return rewritten;
}

Result<std::uint64_t> Db::remap_kanban(std::string_view old_id, std::string_view new_id) const {
    struct Board {
        std::string id;
        std::string metadata;
    };
    VTRY_ASSIGN(std::vector<Board> boards,
                with_conn(*this, [&](sqlite3* conn) -> Result<std::vector<Board>> {
                    VTRY_ASSIGN(
                        Stmt stmt,
                        Stmt::prepare(conn,
                                      "SELECT id, metadata FROM nodes WHERE deleted = 0 AND "
                                      "metadata IS NOT NULL AND instr(metadata, '\"kanban\"') > 0 "
                                      "AND instr(metadata, ?1) > 0"));
                    stmt.bind_text(1, old_id);
                    std::vector<Board> found;
                    for (;;) {
                        VTRY_ASSIGN(bool has_row, stmt.step());
                        if (!has_row) return found;
                        Board board;
                        VTRY_ASSIGN(board.id, stmt.text(0));
                        VTRY_ASSIGN(board.metadata, stmt.text(1));
                        found.push_back(std::move(board));
                    }
                }));
    const std::string from(old_id);
    const std::string to(new_id);
    std::uint64_t changed_count = 0;
    for (const Board& board : boards) {
        model::Json metadata = model::parse_bounded(board.metadata);
        if (metadata.is_discarded() || !remap_board(metadata, from, to)) continue;
        // Remapped again on the row as it is now, so that a board edited since is not undone.
        VTRY_ASSIGN(bool changed, with_conn(*this, [&](sqlite3* conn) {
                        return edit_if_changed(conn, board.id, [&](LocalNode& node) {
                            return node.node.metadata && remap_board(*node.node.metadata, from, to);
                        });
                    }));
        if (changed) ++changed_count;
    }
    return changed_count;
}

NewNode conflict_copy_fields(const LocalNode& local, std::int64_t now) {
    NewNode copy;
    copy.name = conflict_copy_name(local.node.name, now);
    copy.parent_id = local.node.parent_id;
    copy.role = local.node.role;
    copy.description = local.node.description;
    copy.tags = local.node.tags;
    copy.content = local.node.content;
    copy.content_compiled = local.node.content_compiled;
    copy.metadata = local.node.metadata;
    return copy;
}

Result<LocalNode> Db::make_conflict_copy(const LocalNode& local) const {
    return create_node(conflict_copy_fields(local, now_ms()));
}

Status detach_row(sqlite3* conn, LocalNode node, const std::string& new_id) {
    // The row's own id: the one a caller asked for may be an alias of it.
    const std::string old_id = node.node.id;
    node.node.id = new_id;
    node.base_ts = std::nullopt;
    node.dirty = true;
    return all_or_nothing(conn, [&]() -> Status {
        VTRY_ASSIGN(Stmt remove, Stmt::prepare(conn, "DELETE FROM nodes WHERE id = ?1"));
        remove.bind_text(1, old_id);
        VTRY(remove.run());
        VTRY(
            run_pair(conn, "UPDATE nodes SET parent_id = ?2 WHERE parent_id = ?1", old_id, new_id));
        return write_node(conn, node);
    });
}

Result<std::string> Db::detach_as_new(std::string_view id) const {
    const std::string new_id = model::new_local_id();
    return with_conn(*this, [&](sqlite3* conn) -> Result<std::string> {
        VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
        if (!found) return Error::not_found(std::string(id));
        VTRY(detach_row(conn, std::move(*found), new_id));
        return new_id;
    });
}

Result<LocalNode> Db::update_logged(std::string_view id,
                                    const std::function<void(LocalNode&)>& change,
                                    std::optional<std::string_view> activity_kind) const {
    return with_conn(*this, [&](sqlite3* conn) -> Result<LocalNode> {
        VTRY_ASSIGN(LocalNode node, local_edit(conn, id, [&](LocalNode& n) { change(n); }));
        if (activity_kind) VTRY(log_activity(conn, now_ms(), *activity_kind, node, 1, "local"));
        return node;
    });
}

Status Db::rewrite_note(std::string_view id, const std::optional<std::string>& content,
                        const std::optional<std::string>& content_compiled) const {
    return with_conn(*this, [&](sqlite3* conn) -> Status {
        VTRY(local_edit(conn, id, [&](LocalNode& note) {
            if (content) note.node.content = content;
            if (content_compiled) note.node.content_compiled = content_compiled;
        }));
        return {};
    });
}

}  // namespace velmar_core::db
