#pragma once

// Batch renaming of attached files after the notes that use them: a plan the user confirms,
// its application (optionally with the image captions that still show the old name) and undo.
// Nothing is kept between the calls; the caller hands the plan's items back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::db {
class Db;
}

namespace velmar_core::rename {

struct Item {
    std::string file_id;
    std::string old;
    std::string new_name;  // "new" in JSON
    std::string note_id;
    std::string note_name;
    std::uint64_t notes = 0;

    model::Json to_json() const;
    // All six keys required; unknown keys ignored.
    static Result<Item> from_json(const model::Json& value);
    bool operator==(const Item&) const = default;
};

struct Skip {
    std::string file_id;
    std::string old;
    std::string reason;

    model::Json to_json() const;
    bool operator==(const Skip&) const = default;
};

struct Plan {
    std::vector<Item> items;
    std::vector<Skip> skipped;

    std::string to_json_text() const;
};

struct Report {
    std::uint64_t files = 0;
    std::uint64_t notes = 0;

    std::string to_json_text() const;
    bool operator==(const Report&) const = default;
};

// (start, end, replacement) in bytes of one text.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

Result<Plan> plan(const db::Db& db, const std::vector<std::string>& ids);
Result<Report> apply(const db::Db& db, const std::vector<Item>& items, bool alts);
Result<Report> undo(const db::Db& db, const std::vector<Item>& items, bool alts);

std::string stem_of(std::string_view note_name);
// The item's new name when the caption still shows the old one (with or without extension).
std::optional<std::string> new_alt(std::string_view caption, const Item& item);
// The value of name="..." in a tag: its byte offset within the tag and the text.
std::optional<std::pair<std::size_t, std::string>> attr(std::string_view tag,
                                                        std::string_view name);
std::optional<std::string> apply_edits(std::string_view text, std::vector<Edit> edits);

}  // namespace velmar_core::rename
