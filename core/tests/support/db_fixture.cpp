#include "support/db_fixture.hpp"

#include <stdexcept>

#include "db_internal.hpp"

namespace velmar_test {

namespace {

void throw_on_error(const velmar_core::Status& status) {
    if (!status.ok()) throw std::runtime_error(status.error().to_string());
}

}  // namespace

Db open_db(const std::filesystem::path& path, const std::optional<std::string>& key) {
    velmar_core::Result<Db> opened = Db::open_with(path, key);
    if (!opened.ok()) throw std::runtime_error(opened.error().to_string());
    return std::move(opened).value();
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
    throw_on_error(
        with_conn(db, [&](sqlite3* conn) { return velmar_core::db::write_node(conn, node); }));
}

void exec_sql(const Db& db, const std::string& sql) {
    throw_on_error(
        with_conn(db, [&](sqlite3* conn) { return velmar_core::db::exec(conn, sql.c_str()); }));
}

std::int64_t query_int(const Db& db, const std::string& sql) {
    velmar_core::Result<std::int64_t> value =
        with_conn(db, [&](sqlite3* conn) { return velmar_core::db::query_int(conn, sql.c_str()); });
    if (!value.ok()) throw std::runtime_error(value.error().to_string());
    return value.value();
}

}  // namespace velmar_test
