// The access levels of shared nodes: the server tells them with its list of shared nodes, and
// the store keeps the last list's under one state key, a JSON object of id to level.

#include <string>

#include "sync_internal.hpp"
#include "velmar_core/db.hpp"

namespace velmar_core::sync {

namespace {

constexpr const char* kLevelsKey = "shared_levels";

}  // namespace

// A state never written and stored JSON other than an object both give an empty map; a failed read
// of the store is returned as an error.
Result<std::unordered_map<std::string, std::int64_t>> stored_levels(const db::Db& db) {
    std::unordered_map<std::string, std::int64_t> levels;
    VTRY_ASSIGN(std::optional<std::string> text, db.get_state(kLevelsKey));
    if (!text) return levels;
    model::Json stored = model::parse_bounded(*text);
    if (!stored.is_object()) return levels;
    // Entries that are not integers are skipped: {"n1":2,"n2":"x"} gives n1 alone.
    for (const auto& [id, level] : stored.items())
        if (level.is_number_integer()) levels[id] = level.get<std::int64_t>();
    return levels;
}

// Replaces the stored map whole, so ids missing from the new list are forgotten. Only an id in
// both maps with a different level counts: going from a=1, b=2 to a=3, c=1 answers 1 and stores
// a=3, c=1.
Result<std::size_t> store_levels(const db::Db& db,
                                 const std::unordered_map<std::string, std::int64_t>& levels) {
    VTRY_ASSIGN(auto before, stored_levels(db));
    if (before == levels) return std::size_t{0};
    std::size_t changed = 0;
    for (const auto& [id, level] : levels) {
        auto was = before.find(id);
        if (was != before.end() && was->second != level) ++changed;
    }
    model::Json stored = model::Json::object();
    for (const auto& [id, level] : levels) stored[id] = level;
    VTRY(db.set_state(kLevelsKey, stored.dump()));
    return changed;
}

Result<std::optional<std::int64_t>> access_level(const db::Db& db, std::string_view id) {
    VTRY_ASSIGN(auto levels, stored_levels(db));
    auto found = levels.find(std::string(id));
    if (found == levels.end()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(found->second);
}

// An id with no stored level passes; of the stored levels, kViewLevel alone refuses the edit. A
// failed read of the levels is returned too, so the edit is not let through unchecked.
Status check_editable(const db::Db& db, std::string_view id) {
    VTRY_ASSIGN(auto level, access_level(db, id));
    if (level && *level == kViewLevel)
        return error::Error::message(
            "Эта заметка открыта вам только для просмотра: изменения не сохранены");
    return {};
}

}  // namespace velmar_core::sync
