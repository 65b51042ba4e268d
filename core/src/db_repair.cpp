// The file storage's and the web pages' addresses, and the repairs of what a late storage
// address and the server's cutting of file names leave behind.

#include <limits>
#include <unordered_map>

#include "db_files_internal.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// Keeps the addresses of the file storage and the web pages as key/value state, and rewrites note
// placeholders into public file URLs once a storage address is known. Both setters normalize an
// address before storing it and write an empty string to clear it, which the getters read as no
// address. The placeholder repair gathers candidate notes first, resolves their ids to URLs, then
// edits each note in a separate step. Two further queries pick attached files: the latest ones for
// a probe, and those whose names may have been cut.
constexpr std::string_view kWebBase = "web_base";
constexpr const char* kAddressRule = "it must start with http:// or https://";

// ASCII only, so any byte of a multi-byte UTF-8 character ends an id. The hyphen has to count, or
// an id beginning with "local-" would stop after "local".
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The id written after each placeholder prefix: the longest run of id characters.
template <class Visit>
void for_each_placeholder(std::string_view text, Visit&& visit) {
    const std::string_view prefix = resource::PLACEHOLDER_PREFIX;
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && is_id_char(text[end])) ++end;
        // The id is a view into the text and may be empty when nothing valid follows the prefix. A
        // visitor must not change the text during the walk.
        visit(at, end, text.substr(at + prefix.size(), end - at - prefix.size()));
    }
}

// Replaces whole placeholder ids only: the placeholder of "12" must not rewrite the start of
// the placeholder of "123".
bool replace_placeholders(std::optional<std::string>& text,
                          const std::unordered_map<std::string, std::string>& public_urls) {
    if (!text) return false;
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for_each_placeholder(*text, [&](std::size_t at, std::size_t end, std::string_view id) {
        auto it = public_urls.find(std::string(id));
        // An unresolved id leaves `copied` where it was, so its placeholder goes out unchanged
        // with the next stretch or the tail.
        if (it == public_urls.end()) return;
        // Copies the stretch since the last replacement. With placeholders at bytes 4 to 20 and 25
        // to 41, it takes 4 bytes, then the 5 from 20 to 25, and the tail starts at 41.
        out.append(*text, copied, at - copied);
        out += it->second;
        copied = end;
        changed = true;
    });
    if (!changed) return false;
    out.append(*text, copied, std::string::npos);
    *text = std::move(out);
    return true;
}

// A missing key and an empty value both come back as none; the setters count on this when they
// clear an address.
Result<std::optional<std::string>> non_empty_state(const Db& db, std::string_view key) {
    VTRY_ASSIGN(std::optional<std::string> value, db.get_state(key));
    if (value && value->empty()) value.reset();
    return value;
}

// The address a placeholder's file now has, if it has one yet.
Result<std::optional<std::string>> resolve_placeholder(const Db& db, std::string_view id,
                                                       std::string_view base) {
    using Found = std::optional<std::string>;
    // The alias is asked first, because a local id that has one can be resolved through it, while
    // a local id without one has to wait.
    VTRY_ASSIGN(Found alias, non_empty_state(db, alias_key(id)));
    std::string file_id;
    if (alias)
        file_id = std::move(*alias);
    else if (model::is_local_id(id))
        return Found();  // not uploaded yet
    else
        file_id = std::string(id);
    VTRY_ASSIGN(std::optional<LocalNode> file, db.get(file_id));
    // A file detached to go up again has no address until it has.
    if (!file || model::is_local_id(file->node.id)) return Found();
    return resource::public_url(base, file->node);
}

}  // namespace

// Only the user or the probe of the server's own host name the storage: an address found in a
// note's text is the note writer's, and the storage gets every file's path.
Result<std::optional<std::string>> DbRepair::storage_base() const {
    using Found = std::optional<std::string>;
    VTRY_ASSIGN(Found user, non_empty_state(db(), kStorageBaseKey));
    if (user) return user;
    return non_empty_state(db(), kFoundStorageBaseKey);
}

Result<std::optional<std::string>> DbRepair::set_storage_base(
    const std::optional<std::string>& address) const {
    const std::string_view typed = address ? text::trim(*address) : std::string_view();
    if (typed.empty()) {
        // Both keys are emptied: clearing only the user's address would bring the found one back
        // through the fallback.
        VTRY(db().set_state(kStorageBaseKey, ""));
        VTRY(db().set_state(kFoundStorageBaseKey, ""));
        return storage_base();
    }
    std::optional<std::string> base = resource::normalize_base(typed);
    if (!base) return Error::invalid_storage_address(kAddressRule);
    // Written only after the address has passed normalization, so a rejected one leaves the stored
    // value alone. The found address stays too, but the user's goes before it.
    VTRY(db().set_state(kStorageBaseKey, *base));
    return base;
}

Result<std::optional<std::string>> DbRepair::web_base() const {
    return non_empty_state(db(), kWebBase);
}

Result<std::optional<std::string>> DbRepair::set_web_base(
    const std::optional<std::string>& address) const {
    const std::string_view typed = address ? text::trim(*address) : std::string_view();
    if (typed.empty()) {
        VTRY(db().set_state(kWebBase, ""));
        return std::optional<std::string>();
    }
    std::optional<std::string> base = resource::normalize_base(typed);
    if (!base) return Error::invalid_address(kAddressRule);
    // The search for the path starts behind "://", or the scheme's own slashes would end the
    // address. The cut keeps scheme and authority and drops the slash after them.
    const std::size_t authority = base->find("://") + 3;
    base->resize(base->find('/', authority));
    VTRY(db().set_state(kWebBase, *base));
    return base;
}

Result<std::vector<model::Node>> DbRepair::files_for_probe(std::uint64_t count) const {
    // SQLite integers are signed 64-bit, so a larger count is lowered to their maximum before it
    // is written into the statement.
    const std::uint64_t limit =
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max());
    const std::string condition =
        "role = " VELMAR_SQL_ROLE_RESOURCE
        " AND deleted = 0 AND user_id != '' AND id NOT LIKE 'local-%' ORDER BY updated_ts "
        "DESC LIMIT " +
        std::to_string(limit);
    VTRY_ASSIGN(std::vector<LocalNode> rows,
                with_conn(db(), [&](sqlite3* conn) { return select(conn, condition); }));
    std::vector<model::Node> files;
    files.reserve(rows.size());
    for (LocalNode& row : rows) files.push_back(std::move(row.node));
    return files;
}

Result<std::uint64_t> DbRepair::fix_stale_placeholders(std::string_view storage_base) const {
    struct Note {
        std::string id;
        std::string texts;
    };
    VTRY_ASSIGN(
        std::vector<Note> notes, with_conn(db(), [](sqlite3* conn) -> Result<std::vector<Note>> {
            // The line feed between the two texts is no id character, so an id "12" ending the
            // content cannot join a compiled text starting with "34" into "1234". COALESCE is
            // needed because joining with NULL gives NULL.
            VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                                 "SELECT id, COALESCE(content, '') || char(10) || "
                                                 "COALESCE(content_compiled, '') FROM nodes WHERE "
                                                 "role = " VELMAR_SQL_ROLE_DOCUMENT " AND "
                                                 "deleted = 0 AND (instr(content, ?1) > 0 OR "
                                                 "instr(content_compiled, ?1) > 0)"));
            stmt.bind_text(1, resource::PLACEHOLDER_PREFIX);
            std::vector<Note> found;
            for (;;) {
                VTRY_ASSIGN(bool has_row, stmt.step());
                if (!has_row) return found;
                Note note;
                VTRY_ASSIGN(note.id, stmt.text(0));
                VTRY_ASSIGN(note.texts, stmt.text(1));
                found.push_back(std::move(note));
            }
        }));
    std::uint64_t rewritten = 0;
    for (const Note& note : notes) {
        std::vector<std::string> ids;
        for_each_placeholder(note.texts, [&](std::size_t, std::size_t, std::string_view id) {
            if (!id.empty()) ids.emplace_back(id);
        });
        std::unordered_map<std::string, std::string> public_urls;
        for (const std::string& id : ids) {
            // Only resolved ids are in the map, so a repeated id without an address is looked up
            // again.
            if (public_urls.contains(id)) continue;
            VTRY_ASSIGN(std::optional<std::string> url,
                        resolve_placeholder(db(), id, storage_base));
            if (url) public_urls.emplace(id, std::move(*url));
        }
        if (public_urls.empty()) continue;
        // The note is read again under the lock, so an edit made since the search is kept.
        VTRY_ASSIGN(bool changed, with_conn(db(), [&](sqlite3* conn) {
                        return edit_if_changed(conn, note.id, [&](LocalNode& row) {
                            // Both replacements run before the `||`; calling them inside it would
                            // skip the compiled text whenever the content changed.
                            const bool in_content =
                                replace_placeholders(row.node.content, public_urls);
                            const bool in_compiled =
                                replace_placeholders(row.node.content_compiled, public_urls);
                            return in_content || in_compiled;
                        });
                    }));
        if (changed) ++rewritten;
    }
    return rewritten;
}

// The cast makes LENGTH count bytes instead of characters: 25 two-byte letters measure 50 and
// still match. Missing content counts as length 0. A file leaves the result once its "namecheck:"
// key exists, whatever the value, so later calls can reach further files. No order is set, so
// which ids fill the limit is open.
Result<std::vector<std::string>> DbRepair::files_with_cut_names(std::int64_t limit) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<std::string>> {
        VTRY_ASSIGN(
            Stmt stmt,
            Stmt::prepare(conn, "SELECT id FROM nodes WHERE role = " VELMAR_SQL_ROLE_RESOURCE
                                " AND deleted = 0 AND id NOT LIKE "
                                "'local-%' AND LENGTH(CAST(name AS BLOB)) BETWEEN 44 AND 50 AND "
                                "LENGTH(COALESCE(content, '')) <= LENGTH(name) AND NOT EXISTS "
                                // the key as name_check_key writes it
                                "(SELECT 1 FROM sync_state WHERE key = 'namecheck:' || nodes.id) "
                                "LIMIT ?1"));
        stmt.bind_int(1, limit);
        return read_texts(stmt);
    });
}

}  // namespace velmar_core::db
