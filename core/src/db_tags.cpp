// Tags across the nodes (rename, removal) and the overview statistics.

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "db_internal.hpp"
#include "unicode.hpp"

namespace velmar_core::db {

namespace {

constexpr std::size_t kTagChars = 32;
constexpr std::size_t kTagListChars = 200;
constexpr std::size_t kTopTags = 12;

bool is_white_or_hash(std::string_view text, std::size_t pos, std::size_t& next) {
    next = pos;
    int c = unicode::next_code_point(text, next);
    return c == '#' || unicode::is_white(c);
}

// Calls `piece` with each trimmed, non-empty piece of a comma-separated list.
template <class Piece>
void for_each_tag(std::string_view list, Piece&& piece) {
    while (true) {
        auto comma = list.find(',');
        auto tag = unicode::trim_white(list.substr(0, comma));
        if (!tag.empty()) piece(tag);
        if (comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

// A TEXT or NULL column as a view into the row, valid until the next step: the scans over every
// note read hundreds of megabytes and need neither a copy nor a second pass over the bytes.
Result<std::optional<std::string_view>> text_view(const Stmt& stmt, int col) {
    int type = sqlite3_column_type(stmt.get(), col);
    if (type == SQLITE_NULL) return std::optional<std::string_view>();
    if (type != SQLITE_TEXT) return binding_error("a text column holds another type");
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), col));
    return std::optional<std::string_view>(
        std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), col))));
}

struct Tasks {
    std::int64_t open = 0;
    std::int64_t done = 0;
};

// "- [ ]", "* [x]" and "- [X]" at the start of a line, leading white space aside.
void count_tasks(std::string_view content, Tasks& tasks) {
    while (!content.empty()) {
        auto feed = content.find('\n');
        auto line = content.substr(0, feed);
        content.remove_prefix(feed == std::string_view::npos ? content.size() : feed + 1);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        std::size_t start = 0;
        while (start < line.size()) {
            std::size_t next = start;
            if (!unicode::is_white(unicode::next_code_point(line, next))) break;
            start = next;
        }
        line.remove_prefix(start);
        if (line.size() < 5 || (line[0] != '-' && line[0] != '*') || line[1] != ' ' ||
            line[2] != '[' || line[4] != ']')
            continue;
        if (line[3] == ' ') ++tasks.open;
        if (line[3] == 'x' || line[3] == 'X') ++tasks.done;
    }
}

// Pieces between white space that hold at least one letter or digit. ASCII, most of any note,
// is classed by a table; other characters by the Unicode rules.
std::int64_t count_words(std::string_view content) {
    static const auto kAscii = [] {
        std::array<unsigned char, 128> table{};  // 1 white space, 2 letter or digit
        for (int c = 0; c < 128; ++c)
            table[c] = unicode::is_white(c) ? 1 : unicode::is_word_char(c) ? 2 : 0;
        return table;
    }();
    std::int64_t words = 0;
    bool counted = false;  // the current piece already holds a letter or digit
    const char* data = content.data();
    for (std::size_t pos = 0; pos < content.size();) {
        auto byte = static_cast<unsigned char>(data[pos]);
        unsigned char kind;
        if (byte < 0x80) {
            kind = kAscii[byte];
            ++pos;
        } else {
            int c = unicode::next_code_point(content, pos);
            kind = unicode::is_white(c) ? 1 : unicode::is_word_char(c) ? 2 : 0;
        }
        if (kind == 1) {
            counted = false;
        } else if (kind == 2 && !counted) {
            counted = true;
            ++words;
        }
    }
    return words;
}

struct Candidate {
    std::string id;
    std::string tags;
};

Result<std::vector<Candidate>> retag_candidates(sqlite3* conn) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "SELECT id, tags FROM nodes WHERE deleted = 0 AND role <> 4 "
                                         "AND tags IS NOT NULL AND tags <> ''"));
    std::vector<Candidate> candidates;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        VTRY_ASSIGN(std::string id, stmt.text(0));
        VTRY_ASSIGN(std::string tags, stmt.text(1));
        candidates.push_back({std::move(id), std::move(tags)});
    }
    return candidates;
}

Status count_roles(sqlite3* conn, Stats& stats) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "SELECT role, count(*), COALESCE(sum(size),0) FROM nodes "
                                         "WHERE deleted = 0 GROUP BY role"));
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        VTRY_ASSIGN(std::int64_t role, stmt.integer(0));
        VTRY_ASSIGN(std::int64_t count, stmt.integer(1));
        VTRY_ASSIGN(std::int64_t bytes, stmt.integer(2));
        switch (role) {
            case model::role::team: stats.teams = count; break;
            case model::role::workspace: stats.workspaces = count; break;
            case model::role::category: stats.categories = count; break;
            case model::role::document: stats.notes = count; break;
            case model::role::resource:
                stats.files = count;
                stats.files_bytes = bytes;
                break;
            default: break;
        }
    }
    return {};
}

Status count_notes(sqlite3* conn, Stats& stats) {
    VTRY_ASSIGN(Stmt stmt,
                Stmt::prepare(conn, "SELECT tags, content FROM nodes WHERE deleted = 0 AND role = 3"));
    std::unordered_map<std::string, std::int64_t> tag_counts;
    Tasks tasks;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        VTRY_ASSIGN(std::optional<std::string_view> tags, text_view(stmt, 0));
        VTRY_ASSIGN(std::optional<std::string_view> content, text_view(stmt, 1));
        bool tagged = false;
        if (tags) {
            for_each_tag(*tags, [&](std::string_view tag) {
                tagged = true;
                ++tag_counts[std::string(tag)];
            });
        }
        if (!tagged) ++stats.untagged;
        if (content) {
            stats.words += count_words(*content);
            count_tasks(*content, tasks);
        }
    }
    stats.tasks_open = tasks.open;
    stats.tasks_done = tasks.done;
    std::vector<TagCount> counted;
    counted.reserve(tag_counts.size());
    for (auto& [tag, count] : tag_counts) counted.push_back({tag, count});
    auto top = counted.begin() + static_cast<std::ptrdiff_t>(std::min(kTopTags, counted.size()));
    std::partial_sort(counted.begin(), top, counted.end(), [](const TagCount& a, const TagCount& b) {
        return a.count != b.count ? a.count > b.count : a.tag < b.tag;
    });
    counted.erase(top, counted.end());
    stats.tags = std::move(counted);
    return {};
}

}  // namespace

std::string clean_tag(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::string_view rest = unicode::trim_white(spaced);
    std::size_t next = 0;
    while (!rest.empty() && is_white_or_hash(rest, 0, next)) rest.remove_prefix(next);
    std::string joined;
    for (auto piece : unicode::split_white(rest)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    joined.resize(unicode::prefix_bytes(joined, kTagChars));
    return std::string(unicode::trim_white(joined));
}

std::optional<std::string> retag_string(std::string_view tags, std::string_view old_tag,
                                        const std::optional<std::string>& new_tag) {
    const std::string key = unicode::lower(unicode::trim_white(old_tag));
    std::vector<std::string_view> kept;
    std::unordered_set<std::string> kept_lower;
    auto add = [&](std::string_view entry) {
        if (kept_lower.insert(unicode::lower(entry)).second) kept.push_back(entry);
    };
    bool changed = false;
    for_each_tag(tags, [&](std::string_view tag) {
        if (unicode::lower(tag) == key) {
            changed = true;
            if (new_tag && !new_tag->empty()) add(*new_tag);
        } else {
            add(tag);
        }
    });
    if (!changed) return std::nullopt;
    std::string out;
    for (auto entry : kept) {
        if (!out.empty()) out.push_back(',');
        out.append(entry);
    }
    return out;
}

Result<RetagReport> Db::retag(std::string_view old_tag, const std::optional<std::string>& new_tag) const {
    std::optional<std::string> cleaned;
    if (new_tag) {
        cleaned = clean_tag(*new_tag);
        if (cleaned->empty()) return Error::transfer("the tag name is empty");
    }
    VTRY_ASSIGN(std::vector<Candidate> candidates,
                with_conn([](sqlite3* conn) { return retag_candidates(conn); }));
    RetagReport report;
    report.name = cleaned.value_or("");
    for (const auto& candidate : candidates) {
        std::optional<std::string> rewritten = retag_string(candidate.tags, old_tag, cleaned);
        if (!rewritten) continue;
        if (unicode::char_count(*rewritten) > kTagListChars) {
            ++report.too_long;
            continue;
        }
        VTRY(with_conn([&](sqlite3* conn) -> Status {
            VTRY(local_edit(conn, candidate.id, [&](LocalNode& node) {
                node.node.tags = rewritten->empty() ? std::nullopt : rewritten;
            }));
            return {};
        }));
        ++report.changed;
    }
    return report;
}

Result<Stats> Db::stats() const {
    return with_conn([](sqlite3* conn) -> Result<Stats> {
        Stats stats;
        VTRY(count_roles(conn, stats));
        VTRY_ASSIGN(stats.pending, query_int(conn,
                                             "SELECT count(*) FROM nodes WHERE dirty = 1 OR "
                                             "deleted = 1 OR base_ts IS NULL"));
        VTRY(count_notes(conn, stats));
        return stats;
    });
}

std::string RetagReport::to_json_text() const {
    std::string out = "{\"changed\":" + std::to_string(changed) +
                      ",\"too_long\":" + std::to_string(too_long) + ",\"name\":";
    model::append_json_string(out, name);
    out += '}';
    return out;
}

std::string Stats::to_json_text() const {
    std::string out;
    auto field = [&](const char* key, std::int64_t value) {
        out += out.empty() ? "{\"" : ",\"";
        out += key;
        out += "\":" + std::to_string(value);
    };
    field("teams", teams);
    field("workspaces", workspaces);
    field("categories", categories);
    field("notes", notes);
    field("files", files);
    field("files_bytes", files_bytes);
    field("words", words);
    field("tasks_open", tasks_open);
    field("tasks_done", tasks_done);
    field("untagged", untagged);
    field("pending", pending);
    out += ",\"tags\":[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) out += ',';
        out += "{\"tag\":";
        model::append_json_string(out, tags[i].tag);
        out += ",\"count\":" + std::to_string(tags[i].count) + "}";
    }
    out += "]}";
    return out;
}

}  // namespace velmar_core::db
