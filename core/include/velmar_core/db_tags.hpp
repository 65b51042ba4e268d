#pragma once

// Tags across the nodes (rename, removal) and the overview statistics.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// A rename or removal of a tag across the nodes.
struct RetagReport {
    std::uint64_t changed = 0;   // nodes whose tag list was rewritten
    std::uint64_t too_long = 0;  // nodes left as they were: the new list would pass 200 characters
    std::string name;            // the cleaned new name; empty for a removal
    std::string to_json_text() const;
    bool operator==(const RetagReport&) const = default;
};

struct TagCount {
    std::string tag;
    std::int64_t count = 0;
    bool operator==(const TagCount&) const = default;
};

// The overview figures; "live" is deleted = 0.
struct Stats {
    std::int64_t teams = 0;
    std::int64_t workspaces = 0;
    std::int64_t categories = 0;
    std::int64_t notes = 0;
    std::int64_t files = 0;
    std::int64_t files_bytes = 0;
    std::int64_t words = 0;
    std::int64_t tasks_open = 0;
    std::int64_t tasks_done = 0;
    std::int64_t untagged = 0;
    std::int64_t pending = 0;    // nodes with changes not yet on the server
    std::vector<TagCount> tags;  // the twelve most used tags of live notes
    std::string to_json_text() const;
    bool operator==(const Stats&) const = default;
};

// A tag name as the user typed it, normalised: no commas, no leading "#", single blanks, at most
// 32 characters. Possibly empty.
std::string clean_tag(std::string_view text);
// The list with `old_tag` (any letter case) replaced by `new_tag`, or removed when none; none
// when the list does not hold it. Entries stay unique regardless of letter case.
std::optional<std::string> retag_string(std::string_view tags, std::string_view old_tag,
                                        const std::optional<std::string>& new_tag);

// Tags and statistics (sources in db_tags.cpp).
class DbTags : protected DbPart<DbTags> {
public:
    // Renames `old_tag` (any letter case) to the cleaned `new_tag`, or removes it when none, in
    // every live node but files; one node at a time, each read again under the lock.
    Result<RetagReport> retag(std::string_view old_tag,
                              const std::optional<std::string>& new_tag) const;
    Result<Stats> stats() const;

protected:
    DbTags() = default;

private:
    friend class DbPart<DbTags>;
};

}  // namespace velmar_core::db
