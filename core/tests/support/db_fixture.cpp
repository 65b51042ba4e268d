#include "support/db_fixture.hpp"

#include "db_internal.hpp"
#include "support/must.hpp"

namespace velmar_test {

Db open_db(const std::filesystem::path& path, const std::optional<std::string>& key) {
    return must(Db::open_with(path, key));
}

LocalNode make_node(std::string id, std::int64_t role, std::optional<std::string> parent,
                    std::string name) {
    LocalNode local;
    local.node.id = std::move(id);
    local.node.role = role;
    local.node.parent_id = std::move(parent);
    local.node.name = std::move(name);
    local.node.created_timestamp = 1000;
    local.node.updated_timestamp = 1000;
    local.content_loaded = true;
    return local;
}

void put_node(const Db& db, const LocalNode& node) {
    must(with_conn(db, [&](sqlite3* conn) { return velmar_core::db::write_node(conn, node); }));
}

void exec_sql(const Db& db, const std::string& sql) {
    must(with_conn(db, [&](sqlite3* conn) { return velmar_core::db::exec(conn, sql.c_str()); }));
}

void drop_blob(const Db& db, std::string_view file_id) {
    must(with_conn(db, [&](sqlite3* conn) -> velmar_core::Status {
        VTRY_ASSIGN(velmar_core::db::Stmt stmt,
                    velmar_core::db::Stmt::prepare(conn, "DELETE FROM blobs WHERE id = ?1"));
        stmt.bind_text(1, file_id);
        return stmt.run();
    }));
}

std::int64_t query_int(const Db& db, const std::string& sql) {
    return must(with_conn(
        db, [&](sqlite3* conn) { return velmar_core::db::query_int(conn, sql.c_str()); }));
}

}  // namespace velmar_test
