#pragma once

// Id replacement after the server created a node, conflict copies, detaching, and the
// rewriting of note texts in place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// The name of a conflict copy made at `at_ms`: the name cut so that it and the suffix
// " (конфликт YYYY-MM-DD HH:MM)" (UTC) are at most 50 characters together.
std::string conflict_copy_name(std::string_view name, std::int64_t at_ms);

// The change a file rename makes: the name cut to 50 bytes, the full name in `content` and in
// the metadata's "original_path" (absent metadata becomes an object; a non-object stays).
void apply_file_name(LocalNode& file, std::string_view full_name);
// Rewrites the references "#old" in a note's texts to the new ids, the longest old id at each
// "#" (the store is not changed); true when anything changed.
bool follow_ids(model::LocalNode& note, const model::IdMap& ids);

// Id replacement, conflict copies and text rewriting (sources in db_ids.cpp).
class DbIds : protected DbPart<DbIds> {
public:
    // Moves a node to the server's id throughout the store, all or nothing; a replaced local id
    // is kept as an alias, and waits for follow_replaced_ids.
    Status replace_id(std::string_view old_id, std::string_view new_id) const;
    // A create the server answered, in one commit: replace_id, then mark_synced of the row with
    // the links that went up rewritten by `sent_with` (as they were sent); whether the row was
    // unchanged since the push.
    Result<bool> settle_create(std::string_view old_id, const model::Node& server,
                               std::int64_t pushed_ts, const model::IdMap& sent_with) const;
    // The replaced local ids whose references in texts and boards wait to be rewritten.
    Result<model::IdMap> ids_to_follow() const;
    // Rewrites, for every waiting id, the references "#old" in live notes and the entries of
    // kanban boards keyed by it, in one pass over the notes that hold a local id; then the ids
    // stop waiting. The number of notes rewritten.
    Result<std::uint64_t> follow_replaced_ids() const;
    // Moves the board entries keyed by `old_id` (cards, members) to `new_id`; the boards changed.
    Result<std::uint64_t> remap_kanban(std::string_view old_id, std::string_view new_id) const;
    // Replaces every occurrence in the texts of live notes; the number of notes rewritten.
    Result<std::uint64_t> rewrite_text(std::string_view find, std::string_view replacement) const;
    Result<LocalNode> make_conflict_copy(const LocalNode& local) const;
    // Gives the node a new local id so that the next sync creates it again (detach_row); the new
    // id. The old one stays an alias of it.
    Result<std::string> detach_as_new(std::string_view id) const;
    Result<LocalNode> update_logged(std::string_view id,
                                    const std::function<void(LocalNode&)>& change,
                                    std::optional<std::string_view> activity_kind) const;
    Status rewrite_note(std::string_view id, const std::optional<std::string>& content,
                        const std::optional<std::string>& content_compiled) const;

protected:
    DbIds() = default;

private:
    friend class DbPart<DbIds>;
};

}  // namespace velmar_core::db
