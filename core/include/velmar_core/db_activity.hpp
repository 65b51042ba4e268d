#pragma once

// The activity log: what changed in the store, here or on the server, newest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

struct Activity {
    std::int64_t id = 0;
    std::int64_t ts = 0;
    std::string kind;
    std::string node_id;
    std::int64_t role = 0;
    std::string name;
    std::int64_t count = 1;
    std::string src;

    // One compact object, keys in declared order.
    std::string to_json_text() const;
    bool operator==(const Activity&) const = default;
};

std::string to_json_text(const std::vector<Activity>& entries);

// The store's activity log (sources in db_activity.cpp).
class DbActivity : protected DbPart<DbActivity> {
public:
    Status log_remote(const LocalNode& node, bool is_new) const;
    Status log_remote_delete(const LocalNode& node) const;
    // Newest first; entries stamped at or after `since` (0 when absent).
    Result<std::vector<Activity>> activity(std::optional<std::int64_t> since,
                                           std::int64_t limit) const;

protected:
    DbActivity() = default;

private:
    friend class DbPart<DbActivity>;
};

}  // namespace velmar_core::db
