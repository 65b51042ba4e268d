#pragma once

// Building blocks for tests of the store and of everything on top of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"
#include "velmar_core/db.hpp"

namespace velmar_test {

using velmar_core::db::Db;
using velmar_core::model::LocalNode;

// Fixes the store's clock while it lives; the wall clock comes back when it goes.
class FixedClock {
public:
    explicit FixedClock(std::int64_t ms) : now_(ms) { velmar_core::db::set_test_clock(now_); }
    ~FixedClock() { velmar_core::db::set_test_clock(std::nullopt); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    void set(std::int64_t ms) {
        now_ = ms;
        velmar_core::db::set_test_clock(now_);
    }
    void advance(std::int64_t ms) { set(now_ + ms); }
    std::int64_t now() const { return now_; }

private:
    std::int64_t now_;
};

// Opens (or creates) a database; a failure throws, which fails the test with the error's text.
Db open_db(const std::filesystem::path& path, const std::optional<std::string>& key = std::nullopt);

// A fresh database in its own temporary folder.
struct TestDb {
    TempDir dir;
    std::filesystem::path path = dir / "notes.db";
    Db db = open_db(path);
};

// A synced-looking node (base_ts absent unless set by the caller), stamped at 1000.
LocalNode make_node(std::string id, std::int64_t role,
                    std::optional<std::string> parent = std::nullopt, std::string name = "node");

// Raw access for checks and for setting up states the store's operations never make.
void put_node(const Db& db, const LocalNode& node);
void exec_sql(const Db& db, const std::string& sql);
// Drops a file's offline copy, as a full disk or an older version of the program left it.
void drop_blob(const Db& db, std::string_view file_id);
// The single integer a query answers (count(*) and the like).
std::int64_t query_int(const Db& db, const std::string& sql);

}  // namespace velmar_test
