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

// The activity of one span of time, counted in the store: an import's entry counts its nodes.
struct ActivityTally {
    std::int64_t n = 0;  // events
    std::int64_t created = 0;
    std::int64_t edited = 0;
    std::int64_t deleted = 0;

    std::string to_json_text() const;
    bool operator==(const ActivityTally&) const = default;
};

std::string to_json_text(const std::vector<ActivityTally>& tallies);

// The store's activity log (sources in db_activity.cpp).
class DbActivity : protected DbPart<DbActivity> {
public:
    Status log_remote(const LocalNode& node, bool is_new) const;
    // Newest first; entries stamped at or after `since` (0 when absent).
    Result<std::vector<Activity>> activity(std::optional<std::int64_t> since,
                                           std::int64_t limit) const;
    // One tally for each span [bounds[i], bounds[i + 1]) of ascending stamps, over the whole log:
    // a library of any size is counted whole.
    Result<std::vector<ActivityTally>> activity_tallies(
        const std::vector<std::int64_t>& bounds) const;

protected:
    DbActivity() = default;

private:
    friend class DbPart<DbActivity>;
};

}  // namespace velmar_core::db
