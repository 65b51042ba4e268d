#pragma once

// Copy of the device-only local storage into a server account's database. The copy sends
// nothing: the copied nodes wait in the target as new local nodes until its next sync.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velmar_core/db.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::migrate {

// What a copy would take, counted by kind (live nodes only; teams are not counted).
struct Plan {
    std::uint64_t workspaces = 0;
    std::uint64_t categories = 0;
    std::uint64_t notes = 0;
    std::uint64_t files = 0;
    std::int64_t file_bytes = 0;

    std::string to_json_text() const;
    bool operator==(const Plan&) const = default;
};

struct Copied {
    std::uint64_t notes = 0;    // nodes other than files written into the target
    std::uint64_t files = 0;    // files written with their bytes
    std::uint64_t skipped = 0;  // already in the target, or files this device never held

    std::string to_json_text() const;
    bool operator==(const Copied&) const = default;
};

Result<Plan> plan(const db::Db& source);

// With `workspace_name` the copy lands in one workspace of that name: the source's only
// top-level workspace renamed (in the target only), or a workspace that gathers every
// top-level node.
Result<Copied> copy(const db::Db& source, const db::Db& target,
                    const std::optional<std::string>& workspace_name, bool include_files);

// (nodes other than files, files) of the target that are not on the server yet.
Result<db::WaitingCounts> waiting(const db::Db& target);

}  // namespace velmar_core::migrate
