// Id replacement after the server created a node, conflict copies, detaching, and the in-place
// rewriting of note texts and kanban boards.

#include <chrono>
#include <cstdio>

#include "db_files_internal.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// Counted in characters, not bytes. Conflict copies and file names are both cut to it; the longer
// original of a file name survives in the node's content and metadata.
constexpr std::size_t kNameChars = 50;

// `first` binds to ?1 and `second` to ?2. The callers' statements compare with ?1 and set ?2, so
// the old id goes first and the new one second; swapped arguments would still run.
Status run_pair(sqlite3* conn, const char* sql, std::string_view first, std::string_view second) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, first).bind_text(2, second);
    return stmt.run();
}

// Every occurrence, left to right; true when anything changed.
bool replace_all(std::string& text, std::string_view find, std::string_view replacement) {
    bool changed = false;
    // The search resumes after the inserted text, so a replacement that contains `find` is not
    // replaced again: "a" by "aa" in "ba" gives "baa", and the search goes on at 3. `find` must
    // not be empty; rewrite_text refuses that before it gets here.
    for (std::size_t at = text.find(find); at != std::string::npos;
         at = text.find(find, at + replacement.size())) {
        text.replace(at, find.size(), replacement);
        changed = true;
    }
    return changed;
}

// An absent text counts as unchanged and stays absent.
bool replace_in(std::optional<std::string>& text, std::string_view find,
                std::string_view replacement) {
    return text && replace_all(*text, find, replacement);
}

// ids_to_follow spells this prefix out in its SQL, both as the key range and as the length cut off
// by substr, so the two must change together.
constexpr std::string_view kFollowPrefix = "follow:";
// Notes are rewritten in batches, one commit each.
constexpr std::size_t kNotesPerCommit = 256;

std::string follow_key(std::string_view old_id) {
    return std::string(kFollowPrefix) + std::string(old_id);
}

// Replaces the references "#old" the map names, the longest old id at each "#"; true when
// anything changed.
bool follow_in(std::optional<std::string>& text, const model::IdMap& ids) {
    if (!text || text->find('#') == std::string::npos) return false;
    std::string out;
    std::size_t copied = 0;
    // `copied` marks how much of the old text is already accounted for in `out`. With x mapped to
    // yy, "a #x b" matches at 2: "a #" and "yy" are appended, `at` and `copied` become 4, and the
    // tail " b" follows after the loop. The old text is searched, not `out`, so an id just put in
    // is not looked up again in the same pass.
    for (std::size_t at = text->find('#'); at != std::string::npos; at = text->find('#', at)) {
        const model::IdMap::Match match = ids.longest_at(*text, at + 1);
        if (!match.new_id) {
            // Steps past this "#"; without it the next find would return the same place for ever.
            ++at;
            continue;
        }
        out.append(*text, copied, at + 1 - copied);
        out += *match.new_id;
        at += 1 + match.length;
        copied = at;
    }
    // A match moves `copied` past at least the "#", so zero means that nothing matched and the
    // text can stay as it is.
    if (copied == 0) return false;
    out.append(*text, copied, std::string::npos);
    *text = std::move(out);
    return true;
}

bool follow_in_note(LocalNode& note, const model::IdMap& ids) {
    // Both calls are made before the results are combined; joined directly by ||, a change in the
    // content would leave the compiled text with the old ids.
    const bool in_content = follow_in(note.node.content, ids);
    const bool in_compiled = follow_in(note.node.content_compiled, ids);
    return in_content || in_compiled;
}

// Moves every entry of the two kanban maps keyed by an old id (a board's own id for a card or a
// member); true when anything changed.
bool follow_in_board(model::Json& metadata, const model::IdMap& ids) {
    if (!metadata.is_object()) return false;
    auto board = metadata.find("kanban");
    if (board == metadata.end() || !board->is_object()) return false;
    bool changed = false;
    for (const char* key : {"cardColumns", "users"}) {
        auto map = board->find(key);
        if (map == board->end() || !map->is_object()) continue;
        // The keys are gathered first, because erasing and inserting while iterating over the same
        // map would disturb the iteration.
        std::vector<std::string> old_ids;
        for (const auto& [id, _] : map->items())
            if (ids.find(id)) old_ids.push_back(id);
        for (const std::string& old_id : old_ids) {
            auto entry = map->find(old_id);
            // The value is taken out before the erase, which ends the life of the entry. It is
            // then stored under the new id, replacing whatever stood there.
            model::Json value = std::move(*entry);
            map->erase(entry);
            (*map)[ids.at(old_id)] = std::move(value);
            changed = true;
        }
    }
    return changed;
}

// For fixed statements only: nothing is bound, so a parameter in `sql` would be NULL.
Result<std::vector<std::string>> ids_where(sqlite3* conn, const char* sql) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    return read_texts(stmt);
}

// Edits the rows in batches, each row read again under the lock so that an edit made since the
// search is kept; a row gone meanwhile is passed over. The number of rows changed.
template <class Change>
Result<std::uint64_t> edit_in_batches(const Db& db, const std::vector<std::string>& ids,
                                      Change&& change) {
    std::uint64_t changed = 0;
    // The lock is held for one batch at a time, so other callers get their turn in between. 600
    // ids make batches of 256, 256 and 88. An error undoes its own batch and ends the call, while
    // the batches before it stay committed.
    for (std::size_t first = 0; first < ids.size(); first += kNotesPerCommit) {
        const std::size_t end = std::min(ids.size(), first + kNotesPerCommit);
        VTRY(with_conn(db, [&](sqlite3* conn) {
            return all_or_nothing(conn, [&]() -> Status {
                for (std::size_t i = first; i < end; ++i) {
                    // get_one follows aliases, so a row whose id was replaced since the search is
                    // still found by its earlier one.
                    VTRY_ASSIGN(std::optional<LocalNode> row, get_one(conn, ids[i]));
                    // `change` works on a copy in memory. When it returns false the row is neither
                    // stamped nor written, so an untouched node does not become dirty.
                    if (!row || row->deleted || !change(*row)) continue;
                    stamp_change(*row);
                    VTRY(write_node(conn, *row));
                    ++changed;
                }
                return {};
            });
        }));
    }
    return changed;
}

}  // namespace

std::string conflict_copy_name(std::string_view name, std::int64_t at_ms) {
    using namespace std::chrono;
    // A time before 1970 is taken as the epoch, and milliseconds are dropped. The stamp is in UTC:
    // 90061000 gives 90061 seconds, one day and 01:01:01, so "1970-01-02 01:01".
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
    // The suffix is kept whole and the name gives way. With a four-digit year the suffix has 28
    // characters, which leaves 22 for the name. The comparison comes first because the unsigned
    // subtraction would wrap round for a longer suffix.
    const std::size_t keep = suffix_chars >= kNameChars ? 0 : kNameChars - suffix_chars;
    return std::string(text::first_chars(name, keep)) + suffix;
}

void apply_file_name(LocalNode& file, std::string_view full_name) {
    model::Node& n = file.node;
    n.name = resource::clip_name(full_name, kNameChars);
    // The unclipped name is kept here and under "original_path". Metadata that is an object keeps
    // its other keys; metadata of another kind is left alone.
    n.content = std::string(full_name);
    if (!n.metadata)
        n.metadata = model::Json{{"original_path", std::string(full_name)}};
    else if (n.metadata->is_object())
        (*n.metadata)["original_path"] = std::string(full_name);
}

Status replace_id_row(sqlite3* conn, std::string_view old_id, std::string_view new_id) {
    // A half-done replacement would leave children under an id no node has any more.
    return all_or_nothing(conn, [&]() -> Status {
        VTRY(run_pair(conn, "UPDATE nodes SET id = ?2 WHERE id = ?1", old_id, new_id));
        VTRY(
            run_pair(conn, "UPDATE nodes SET parent_id = ?2 WHERE parent_id = ?1", old_id, new_id));
        VTRY(run_pair(conn, "UPDATE blobs SET id = ?2 WHERE id = ?1", old_id, new_id));
        VTRY(run_pair(conn, "UPDATE held SET id = ?2 WHERE id = ?1", old_id, new_id));
        VTRY(run_pair(conn, "UPDATE activity SET node_id = ?2 WHERE node_id = ?1", old_id, new_id));
        // Only a local id leaves these two records. The alias lets get_one and current_id resolve
        // the old id from then on; the follow record is a task that follow_replaced_ids removes
        // once the texts and boards are rewritten.
        if (model::is_local_id(old_id)) {
            VTRY(state_set(conn, alias_key(old_id), new_id));
            // In the same commit as the id itself, so that a crash before the texts are
            // rewritten leaves the rewrite to the next run instead of losing it.
            VTRY(state_set(conn, follow_key(old_id), new_id));
        }
        return {};
    });
}

Status DbIds::replace_id(std::string_view old_id, std::string_view new_id) const {
    return with_conn(db(), [&](sqlite3* conn) { return replace_id_row(conn, old_id, new_id); });
}

Result<bool> DbIds::settle_create(std::string_view old_id, const model::Node& server,
                                  std::int64_t pushed_ts, const model::IdMap& sent_with) const {
    return with_conn(db(), [&](sqlite3* conn) {
        // replace_id_row opens a savepoint of the same name inside this one. SQLite releases or
        // rolls back the innermost savepoint of a name, so the inner step ends alone, and a later
        // failure here still undoes the id replacement.
        return all_or_nothing(conn, [&]() -> Result<bool> {
            // The id has to be replaced first, since the row is then looked up under the server's
            // id.
            VTRY(replace_id_row(conn, old_id, server.id));
            return mark_synced_row(conn, server.id, server, pushed_ts,
                                   [&](LocalNode& row) { follow_ids(row, sent_with); });
        });
    });
}

Result<std::uint64_t> DbIds::rewrite_text(std::string_view find,
                                          std::string_view replacement) const {
    // An empty text occurs everywhere and would never stop being replaced.
    if (find.empty()) return std::uint64_t{0};
    VTRY_ASSIGN(
        std::vector<std::string> ids,
        with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
            // instr compares literally, so "%" and "_" in the searched text have no special
            // meaning. A NULL text makes its own side of the OR NULL, which does not hide a match
            // in the other one.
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
        VTRY_ASSIGN(bool changed, with_conn(db(), [&](sqlite3* conn) {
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

Result<model::IdMap> DbIds::ids_to_follow() const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<model::IdMap> {
        // ";" is the character right after ":", so the range holds exactly the keys that begin
        // with "follow:". substr counts from 1, so 8 skips those seven characters:
        // "follow:local-1" gives "local-1".
        VTRY_ASSIGN(Stmt stmt,
                    Stmt::prepare(conn,
                                  "SELECT substr(key, 8), value FROM sync_state WHERE key >= "
                                  "'follow:' AND key < 'follow;' ORDER BY key"));
        model::IdMap ids;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) return ids;
            VTRY_ASSIGN(std::string old_id, stmt.text(0));
            VTRY_ASSIGN(std::string new_id, stmt.text(1));
            ids.emplace(std::move(old_id), std::move(new_id));
        }
    });
}

namespace {

constexpr std::string_view kLocalRef = "#local-";
constexpr std::size_t kLocalIdBytes = 42;  // "local-" and a UUID

// Adds the id to `moved` when an alias moved it on.
Status note_if_moved(sqlite3* conn, std::string_view id, model::IdMap& moved) {
    if (moved.find(id)) return {};
    VTRY_ASSIGN(std::string now, current_id(conn, id));
    // Only ids that really moved are added, so an empty map tells follow_moved_ids that there is
    // nothing to rewrite.
    if (now != id) moved.emplace(std::string(id), std::move(now));
    return {};
}

Status links_moved(sqlite3* conn, const std::optional<std::string>& text, model::IdMap& moved) {
    if (!text) return {};
    for (std::size_t at = text->find(kLocalRef); at != std::string::npos;
         at = text->find(kLocalRef, at + 1)) {
        // `at` is the place of the "#" and the id starts one after it. With fewer than 42 bytes
        // left no whole id fits here or further on, so the search ends; this also keeps the substr
        // below at its full length.
        if (text->size() - (at + 1) < kLocalIdBytes) break;
        // The 42 bytes are taken without checking that they form an id. Text that merely looks
        // like one has no alias, so current_id gives it back unchanged and nothing is noted.
        VTRY(note_if_moved(conn, std::string_view(*text).substr(at + 1, kLocalIdBytes), moved));
    }
    return {};
}

// Looks at the same two maps as follow_in_board, which applies the result; a map added to one has
// to be added to the other.
Status cards_moved(sqlite3* conn, const std::optional<model::Json>& metadata, model::IdMap& moved) {
    if (!metadata || !metadata->is_object()) return {};
    auto board = metadata->find("kanban");
    if (board == metadata->end() || !board->is_object()) return {};
    for (const char* key : {"cardColumns", "users"}) {
        auto map = board->find(key);
        if (map == board->end() || !map->is_object()) continue;
        for (const auto& [id, _] : map->items())
            if (model::is_local_id(id)) VTRY(note_if_moved(conn, id, moved));
    }
    return {};
}

}  // namespace

// Only reads: the row stays as it is until follow_moved_ids applies the result. The parent is
// looked up whatever kind of id it has, links and board keys only when they are local ids.
Result<MovedIds> moved_ids_named(sqlite3* conn, const LocalNode& row) {
    MovedIds moved;
    const model::Node& n = row.node;
    if (n.parent_id) {
        VTRY_ASSIGN(std::string now, current_id(conn, *n.parent_id));
        if (now != *n.parent_id) moved.parent = std::move(now);
    }
    VTRY(links_moved(conn, n.content, moved.links));
    VTRY(links_moved(conn, n.content_compiled, moved.links));
    VTRY(cards_moved(conn, n.metadata, moved.cards));
    return moved;
}

// Changes the row in memory, without stamping or writing it. Each map goes only where it was
// gathered: links into the two texts, cards into the board's keys.
void follow_moved_ids(LocalNode& row, const MovedIds& moved) {
    model::Node& n = row.node;
    if (moved.parent) n.parent_id = moved.parent;
    if (!moved.links.empty()) follow_in_note(row, moved.links);
    if (!moved.cards.empty() && n.metadata) follow_in_board(*n.metadata, moved.cards);
}

Status follow_moved(sqlite3* conn, LocalNode& row) {
    VTRY_ASSIGN(MovedIds moved, moved_ids_named(conn, row));
    follow_moved_ids(row, moved);
    return {};
}

// Touches the two texts only; the parent and the board are left to follow_moved_ids.
bool follow_ids(LocalNode& note, const model::IdMap& ids) {
    return !ids.empty() && follow_in_note(note, ids);
}

Result<std::uint64_t> DbIds::follow_replaced_ids() const {
    // The records are read once and deleted last. If a step in between fails, they are still there
    // and the next call starts over, which does no harm because references already rewritten no
    // longer match.
    VTRY_ASSIGN(model::IdMap ids, ids_to_follow());
    if (ids.empty()) return std::uint64_t{0};
    // The SQL only narrows the choice to notes with some local reference; follow_in_note decides
    // by the map, and notes it leaves unchanged are not written.
    VTRY_ASSIGN(std::vector<std::string> notes, with_conn(db(), [](sqlite3* conn) {
                    // Every old id is a local one.
                    return ids_where(conn,
                                     "SELECT id FROM nodes WHERE role = " VELMAR_SQL_ROLE_DOCUMENT
                                     " AND deleted = 0 AND (instr(content, '#local-') > 0 OR "
                                     "instr(content_compiled, '#local-') > 0)");
                }));
    VTRY_ASSIGN(std::uint64_t rewritten, edit_in_batches(db(), notes, [&](LocalNode& note) {
                    return follow_in_note(note, ids);
                }));
    // Not limited to documents: a node of whatever role can carry a board. The pattern may also
    // hit metadata with "local-" elsewhere, which follow_in_board leaves alone.
    VTRY_ASSIGN(std::vector<std::string> boards, with_conn(db(), [](sqlite3* conn) {
                    return ids_where(conn,
                                     "SELECT id FROM nodes WHERE deleted = 0 AND metadata IS NOT "
                                     "NULL AND instr(metadata, '\"kanban\"') > 0 AND "
                                     "instr(metadata, 'local-') > 0");
                }));
    VTRY(edit_in_batches(db(), boards, [&](LocalNode& node) {
        return node.node.metadata && follow_in_board(*node.node.metadata, ids);
    }));
    // Only what was followed goes: a replacement made meanwhile waits for the next call.
    VTRY(with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&]() -> Status {
            VTRY_ASSIGN(
                Stmt remove,
                Stmt::prepare(conn, "DELETE FROM sync_state WHERE key = ?1 AND value = ?2"));
            // The value is compared as well as the key, so a record that has since been given
            // another new id stays. The one statement is reused, and SQLite takes new bindings
            // only after a reset.
            for (const auto& [old_id, new_id] : ids.entries()) {
                remove.reset();
                remove.bind_text(1, follow_key(old_id)).bind_text(2, new_id);
                VTRY(remove.run());
            }
            return {};
        });
    }));
    // Counts the rewritten notes; changed boards are not included.
    return rewritten;
}

Result<std::uint64_t> DbIds::remap_kanban(std::string_view old_id, std::string_view new_id) const {
    const model::IdMap ids{{std::string(old_id), std::string(new_id)}};
    VTRY_ASSIGN(std::vector<std::string> boards,
                with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
                    // The old id may occur anywhere in the metadata for a row to be picked, but
                    // only whole keys of the two board maps are moved. A node that names it
                    // elsewhere is read and left unwritten.
                    VTRY_ASSIGN(Stmt stmt,
                                Stmt::prepare(conn,
                                              "SELECT id FROM nodes WHERE deleted = 0 AND "
                                              "metadata IS NOT NULL AND instr(metadata, "
                                              "'\"kanban\"') > 0 AND instr(metadata, ?1) > 0"));
                    stmt.bind_text(1, old_id);
                    return read_texts(stmt);
                }));
    return edit_in_batches(db(), boards, [&](LocalNode& node) {
        return node.node.metadata && follow_in_board(*node.node.metadata, ids);
    });
}

// Whatever is not set here, such as the id and the sync state, is not taken from `local`, so the
// copy becomes a node of its own beside the original, under the same parent.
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

Result<LocalNode> DbIds::make_conflict_copy(const LocalNode& local) const {
    // Called outside with_conn: the store's lock is not re-entrant, so a locking Db operation must
    // not run under it.
    return db().create_node(conflict_copy_fields(local, now_ms()));
}

Status detach_row(sqlite3* conn, LocalNode node, const std::string& new_id) {
    // The row's own id: the one a caller asked for may be an alias of it.
    const std::string old_id = node.node.id;
    node.node.id = new_id;
    node.base_ts = std::nullopt;
    node.dirty = true;
    return all_or_nothing(conn, [&]() -> Status {
        // write_node replaces by id, and the id has changed, so without this delete the old row
        // would remain beside the new one.
        VTRY_ASSIGN(Stmt remove, Stmt::prepare(conn, "DELETE FROM nodes WHERE id = ?1"));
        remove.bind_text(1, old_id);
        VTRY(remove.run());
        VTRY(
            run_pair(conn, "UPDATE nodes SET parent_id = ?2 WHERE parent_id = ?1", old_id, new_id));
        // A file goes up again with its bytes.
        VTRY(run_pair(conn, "UPDATE blobs SET id = ?2 WHERE id = ?1", old_id, new_id));
        // What the page still names by the old id (the open note, a child made in it) finds the
        // node, and takes its id when written.
        VTRY(state_set(conn, alias_key(old_id), new_id));
        // Written after the alias is recorded, because write_node resolves ids through the
        // aliases: a link the note holds to its own old local id is then written with the new one.
        return write_node(conn, node);
    });
}

Result<std::string> DbIds::detach_as_new(std::string_view id) const {
    const std::string new_id = model::new_local_id();
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::string> {
        // The id may be an earlier one that an alias leads on from; the caller gets the new id
        // back and should use that.
        VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
        if (!found) return Error::not_found(std::string(id));
        VTRY(detach_row(conn, std::move(*found), new_id));
        return new_id;
    });
}

Result<LocalNode> DbIds::update_logged(std::string_view id,
                                       const std::function<void(LocalNode&)>& change,
                                       std::optional<std::string_view> activity_kind) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<LocalNode> {
        // local_edit returns the node as stamped and written, so both the activity entry and the
        // caller see the final row. Without an activity kind no entry is made.
        VTRY_ASSIGN(LocalNode node, local_edit(conn, id, [&](LocalNode& n) { change(n); }));
        if (activity_kind) VTRY(log_activity(conn, now_ms(), *activity_kind, node, 1, "local"));
        return node;
    });
}

Status DbIds::rewrite_note(std::string_view id, const std::optional<std::string>& content,
                           const std::optional<std::string>& content_compiled) const {
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        // An unset argument leaves its text alone, while an empty string empties it. The note is
        // stamped and made dirty even when the texts are the same as before, since local_edit does
        // not compare.
        VTRY(local_edit(conn, id, [&](LocalNode& note) {
            if (content) note.node.content = content;
            if (content_compiled) note.node.content_compiled = content_compiled;
        }));
        return {};
    });
}

}  // namespace velmar_core::db
