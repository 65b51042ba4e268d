#pragma once

// Small routines shared by the store's file, sync, id and repair sources; all run under the
// caller's lock.

#include "db_internal.hpp"

namespace velmar_core::db {

// Runs a statement whose one parameter ?1 is an id.
inline Status run_with_id(sqlite3* conn, const char* sql, std::string_view id) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, id);
    return stmt.run();
}

// Runs `work` (giving a Status or a Result) inside a savepoint: all of its statements stay, or
// none of them. Outside a transaction the savepoint is the transaction, committed by its release.
template <class Work>
auto all_or_nothing(sqlite3* conn, Work&& work) -> decltype(work()) {
    VTRY(exec(conn, "SAVEPOINT velmar_step"));
    decltype(work()) done = work();
    if (done.ok()) {
        Status released = exec(conn, "RELEASE velmar_step");
        if (released.ok()) return done;
        done = std::move(released).error();
    }
    (void)exec(conn, "ROLLBACK TO velmar_step");
    (void)exec(conn, "RELEASE velmar_step");
    return done;
}

// A file's bytes, stored under its id (replacing any), and read back; none when not stored.
Status insert_blob(sqlite3* conn, std::string_view id, std::string_view bytes);
Result<std::optional<std::string>> read_blob(sqlite3* conn, std::string_view id);

// Gives the row a new local id, never synced and dirty, its children and its bytes following it,
// all or nothing; the next sync creates it again. The old id is kept as an alias of the new one.
Status detach_row(sqlite3* conn, LocalNode node, const std::string& new_id);

// Every row's first column, as text.
inline Result<std::vector<std::string>> read_texts(Stmt& stmt) {
    std::vector<std::string> ids;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return ids;
        VTRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
}

// The local-edit stamp for a change that may find nothing to do on the row as it is now: the
// change returns whether it changed the node, and only then is the row stamped and written.
// Missing or deleted: NotFound with the id.
template <class Change>
Result<bool> edit_if_changed(sqlite3* conn, std::string_view id, Change&& change) {
    VTRY_ASSIGN(std::optional<LocalNode> found, get_one(conn, id));
    if (!found || found->deleted) return Error::not_found(std::string(id));
    if (!change(*found)) return false;
    stamp_change(*found);
    VTRY(write_node(conn, *found));
    return true;
}

}  // namespace velmar_core::db
