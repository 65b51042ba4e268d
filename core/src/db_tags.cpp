// Tags across the nodes (rename, removal) and the overview statistics.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "velmar_core/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "db_internal.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

constexpr std::size_t kTagChars = 32;
constexpr std::size_t kTagListChars = 200;
constexpr std::size_t kTopTags = 12;

bool is_white_or_hash(std::string_view text, std::size_t pos, std::size_t& next) {
    next = pos;
    int c = text::next_code_point(text, next);
    return c == '#' || text::is_white(c);
}

// Calls `piece` with each trimmed, non-empty piece of a comma-separated list.
template <class Piece>
void for_each_tag(std::string_view list, Piece&& piece) {
    while (true) {
        auto comma = list.find(',');
        auto tag = text::trim(list.substr(0, comma));
        if (!tag.empty()) piece(tag);
        if (comma == std::string_view::npos) return;
        list.remove_prefix(comma + 1);
    }
}

struct Tasks {
    std::int64_t open = 0;
    std::int64_t done = 0;
};

enum CharKind : unsigned char { kOther, kWhite, kWord };

CharKind kind_of(int c) {
    if (text::is_white(c)) return kWhite;
    return text::is_word_char(c) ? kWord : kOther;
}

// The kinds of all characters of one or two UTF-8 bytes (Latin, Greek, Cyrillic, Hebrew, Arabic
// ...), asked of the Unicode rules once: the count looks at every character of every note.
constexpr int kShortChars = 0x800;
using ShortCharKinds = std::array<CharKind, kShortChars>;

const ShortCharKinds& short_char_kinds() {
    static const auto table = [] {
        ShortCharKinds kinds{};
        for (int c = 0; c < kShortChars; ++c) kinds[c] = kind_of(c);
        return kinds;
    }();
    return table;
}

// What a byte stands for in the word count: an ASCII byte or the first byte of a character
// stands for that character; a continuation byte, and a byte that starts no valid sequence,
// for a character that is neither white space nor a letter or digit. Such a character changes
// nothing in the count, so the count can go by bytes.
inline CharKind byte_kind(const ShortCharKinds& kinds, std::string_view content, std::size_t pos) {
    auto byte = static_cast<unsigned char>(content[pos]);
    if (byte < 0x80) return kinds[byte];
    if (byte < 0xC2) return kOther;
    if (byte < 0xE0) {
        if (pos + 1 >= content.size()) return kOther;
        auto next = static_cast<unsigned char>(content[pos + 1]);
        if ((next & 0xC0) != 0x80) return kOther;
        return kinds[((byte & 0x1F) << 6) | (next & 0x3F)];
    }
    return kind_of(text::next_code_point(content, pos));
}

// "- [ ]", "* [x]" and "- [X]" at the start of a line, leading white space aside; `line` is
// where the line starts.
void count_task_at(const ShortCharKinds& table, std::string_view content, std::size_t line,
                   Tasks& tasks) {
    std::size_t pos = line;
    while (pos < content.size() && content[pos] != '\n' && byte_kind(table, content, pos) == kWhite)
        text::next_code_point(content, pos);
    if (content.size() - pos < 5) return;
    const char* at = content.data() + pos;
    if ((at[0] != '-' && at[0] != '*') || at[1] != ' ' || at[2] != '[' || at[4] != ']') return;
    if (at[3] == ' ') ++tasks.open;
    if (at[3] == 'x' || at[3] == 'X') ++tasks.done;
}

// Bit i tells what byte i of a block of up to 64 bytes stands for, and whether it ends a line.
struct BlockKinds {
    std::uint64_t word = 0;
    std::uint64_t white = 0;
    std::uint64_t feeds = 0;
};

constexpr std::size_t kBlockBytes = 64;

BlockKinds block_kinds_bytewise(const ShortCharKinds& table, std::string_view content,
                                std::size_t start, std::size_t size) {
    BlockKinds kinds;
    for (std::size_t i = 0; i < size; ++i) {
        CharKind kind = byte_kind(table, content, start + i);
        kinds.word |= std::uint64_t{kind == kWord} << i;
        kinds.white |= std::uint64_t{kind == kWhite} << i;
        kinds.feeds |= std::uint64_t{content[start + i] == '\n'} << i;
    }
    return kinds;
}

// The baseline x86-64 has no popcnt instruction, and std::popcount is a library call there.
inline int count_bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555;
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((x * 0x0101010101010101) >> 56);
}

#if defined(__SSE2__)
// A range of byte values, sixteen bytes at a time: the bytes are moved so that the range starts at
// the lowest signed byte, and one signed comparison finds it.
struct ByteRange {
    __m128i shift;
    __m128i limit;
};

ByteRange byte_range(unsigned char low, unsigned char high) {
    return {_mm_set1_epi8(static_cast<char>(0x80 - low)),
            _mm_set1_epi8(static_cast<char>(-128 + (high - low) + 1))};
}

inline __m128i in_range(__m128i bytes, const ByteRange& range) {
    return _mm_cmpgt_epi8(range.limit, _mm_add_epi8(bytes, range.shift));
}

// Runs of first bytes of two-byte characters after which every continuation gives a letter or
// digit (Cyrillic's 0xD0 and 0xD1 among them): such a lead is a word byte without a look-up.
constexpr std::size_t kLeadRuns = 4;
struct WordLeads {
    std::array<ByteRange, kLeadRuns> runs{};
    std::size_t count = 0;
};

const WordLeads& word_leads() {
    static const WordLeads found = [] {
        const auto& kinds = short_char_kinds();
        WordLeads leads;
        int first = -1;
        for (int lead = 0xC2; lead <= 0xE0; ++lead) {
            bool all_word = lead < 0xE0;
            for (int tail = 0; all_word && tail < 64; ++tail)
                all_word = kinds[((lead & 0x1F) << 6) | tail] == kWord;
            if (all_word && first < 0) first = lead;
            if (!all_word && first >= 0) {
                if (leads.count < kLeadRuns)
                    leads.runs[leads.count++] = byte_range(static_cast<unsigned char>(first),
                                                           static_cast<unsigned char>(lead - 1));
                first = -1;
            }
        }
        return leads;
    }();
    return found;
}

// A full block: its ASCII bytes, and the leads of word-only runs followed by a continuation,
// classed sixteen at a time; then each other first byte of a longer character on its own. The
// byte after the block is read only when `followed` says the text goes on.
BlockKinds block_kinds_full(const ShortCharKinds& table, const WordLeads& word_runs,
                            std::string_view content, std::size_t start, bool followed) {
    const char* block = content.data() + start;
    const ByteRange letters = byte_range('a', 'z');
    const ByteRange digits = byte_range('0', '9');
    const ByteRange controls = byte_range('\t', '\r');
    BlockKinds kinds;
    std::uint64_t high = 0;  // 0x80 up
    std::uint64_t bit6 = 0;
    std::uint64_t run_leads = 0;
    for (std::size_t part = 0; part < kBlockBytes; part += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
        auto bits = [&](__m128i m) {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << part;
        };
        // lower case by one bit: no byte but a letter lands in a-z
        __m128i word = _mm_or_si128(in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), letters),
                                    in_range(v, digits));
        __m128i white = _mm_or_si128(in_range(v, controls), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        __m128i leads = _mm_setzero_si128();
        for (std::size_t r = 0; r < word_runs.count; ++r)
            leads = _mm_or_si128(leads, in_range(v, word_runs.runs[r]));
        kinds.word |= bits(word);
        kinds.white |= bits(white);
        kinds.feeds |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        high |= bits(v);
        bit6 |= bits(_mm_add_epi8(v, v));
        run_leads |= bits(leads);
    }
    const std::uint64_t lead = high & bit6;  // 0xC0 up
    std::uint64_t next_is_tail = (high & ~bit6) >> 1;
    if (followed && (static_cast<unsigned char>(block[kBlockBytes]) & 0xC0) == 0x80)
        next_is_tail |= std::uint64_t{1} << 63;
    const std::uint64_t fast = run_leads & next_is_tail;
    kinds.word |= fast;
    for (std::uint64_t slow = lead & ~fast; slow != 0; slow &= slow - 1) {
        int i = std::countr_zero(slow);
        CharKind kind = byte_kind(table, content, start + static_cast<std::size_t>(i));
        kinds.word |= std::uint64_t{kind == kWord} << i;
        kinds.white |= std::uint64_t{kind == kWhite} << i;
    }
    return kinds;
}
#else
struct WordLeads {};
const WordLeads& word_leads() {
    static const WordLeads none;
    return none;
}

BlockKinds block_kinds_full(const ShortCharKinds& table, const WordLeads&, std::string_view content,
                            std::size_t start, bool) {
    return block_kinds_bytewise(table, content, start, kBlockBytes);
}
#endif

// Words are pieces between white space that hold at least one letter or digit, counted 64 bytes
// at a time. A letter or digit opens a counted piece when the last byte before it that stands
// for anything stands for white space; adding each white bit, moved up by one, to the bits of the
// bytes that stand for nothing carries it across them to the next byte that stands for
// something. Task lines are looked at where the blocks' line feeds say lines start.
void count_text(std::string_view content, std::int64_t& words, Tasks& tasks) {
    const auto& table = short_char_kinds();
    const WordLeads& word_runs = word_leads();
    count_task_at(table, content, 0, tasks);
    std::uint64_t after_white = 1;  // the start of the text counts as white space
    for (std::size_t start = 0; start < content.size(); start += kBlockBytes) {
        std::size_t size = std::min(kBlockBytes, content.size() - start);
        BlockKinds kinds = size == kBlockBytes
                               ? block_kinds_full(table, word_runs, content, start,
                                                  start + kBlockBytes < content.size())
                               : block_kinds_bytewise(table, content, start, size);
        std::uint64_t something = kinds.word | kinds.white;
        std::uint64_t opened = (~something + (kinds.white << 1) + after_white) & kinds.word;
        words += count_bits(opened);
        if (something != 0) after_white = (kinds.white >> (63 - std::countl_zero(something))) & 1;
        // a line that starts with a letter, a digit or its own end holds no task
        std::uint64_t lines = kinds.feeds & ~((kinds.word | kinds.feeds) >> 1);
        for (std::uint64_t feeds = lines; feeds != 0; feeds &= feeds - 1)
            count_task_at(table, content,
                          start + static_cast<std::size_t>(std::countr_zero(feeds)) + 1, tasks);
    }
}

struct Candidate {
    std::string id;
    std::string tags;
};

Result<std::vector<Candidate>> retag_candidates(sqlite3* conn) {
    VTRY_ASSIGN(
        Stmt stmt,
        Stmt::prepare(
            conn,
            "SELECT id, tags FROM nodes WHERE deleted = 0 AND role <> " VELMAR_SQL_ROLE_RESOURCE " "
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
            case model::role::team:
                stats.teams = count;
                break;
            case model::role::workspace:
                stats.workspaces = count;
                break;
            case model::role::category:
                stats.categories = count;
                break;
            case model::role::document:
                stats.notes = count;
                break;
            case model::role::resource:
                stats.files = count;
                stats.files_bytes = bytes;
                break;
            default:
                break;
        }
    }
    return {};
}

Status count_notes(sqlite3* conn, Stats& stats) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "SELECT tags, content FROM nodes WHERE deleted = 0 AND "
                                         "role = " VELMAR_SQL_ROLE_DOCUMENT));
    std::unordered_map<std::string, std::int64_t> tag_counts;
    Tasks tasks;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        VTRY_ASSIGN(std::optional<std::string_view> tags, stmt.opt_text_view(0));
        VTRY_ASSIGN(std::optional<std::string_view> content, stmt.opt_text_view(1));
        bool tagged = false;
        if (tags) {
            for_each_tag(*tags, [&](std::string_view tag) {
                tagged = true;
                ++tag_counts[std::string(tag)];
            });
        }
        if (!tagged) ++stats.untagged;
        if (content) count_text(*content, stats.words, tasks);
    }
    stats.tasks_open = tasks.open;
    stats.tasks_done = tasks.done;
    std::vector<TagCount> counted;
    counted.reserve(tag_counts.size());
    for (auto& [tag, count] : tag_counts) counted.push_back({tag, count});
    auto top = counted.begin() + static_cast<std::ptrdiff_t>(std::min(kTopTags, counted.size()));
    std::partial_sort(counted.begin(), top, counted.end(),
                      [](const TagCount& a, const TagCount& b) {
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
    std::string_view rest = text::trim(spaced);
    std::size_t next = 0;
    while (!rest.empty() && is_white_or_hash(rest, 0, next)) rest.remove_prefix(next);
    std::string joined;
    for (auto piece : text::split_white(rest)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    joined.resize(text::first_chars(joined, kTagChars).size());
    return std::string(text::trim(joined));
}

std::optional<std::string> retag_string(std::string_view tags, std::string_view old_tag,
                                        const std::optional<std::string>& new_tag) {
    const std::string key = text::lower(text::trim(old_tag));
    std::vector<std::string_view> kept;
    std::unordered_set<std::string> kept_lower;
    auto add = [&](std::string_view entry) {
        if (kept_lower.insert(text::lower(entry)).second) kept.push_back(entry);
    };
    bool changed = false;
    for_each_tag(tags, [&](std::string_view tag) {
        if (text::lower(tag) == key) {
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

Result<RetagReport> DbTags::retag(std::string_view old_tag,
                                  const std::optional<std::string>& new_tag) const {
    std::optional<std::string> cleaned;
    if (new_tag) {
        cleaned = clean_tag(*new_tag);
        if (cleaned->empty()) return Error::transfer("the tag name is empty");
    }
    VTRY_ASSIGN(std::vector<Candidate> candidates,
                with_conn(db(), [](sqlite3* conn) { return retag_candidates(conn); }));
    RetagReport report;
    report.name = cleaned.value_or("");
    for (const auto& candidate : candidates) {
        std::optional<std::string> rewritten = retag_string(candidate.tags, old_tag, cleaned);
        if (!rewritten) continue;
        if (text::char_count(*rewritten) > kTagListChars) {
            ++report.too_long;
            continue;
        }
        VTRY(with_conn(db(), [&](sqlite3* conn) -> Status {
            VTRY(local_edit(conn, candidate.id, [&](LocalNode& node) {
                node.node.tags = rewritten->empty() ? std::nullopt : rewritten;
            }));
            return {};
        }));
        ++report.changed;
    }
    return report;
}

Result<Stats> DbTags::stats() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<Stats> {
        VTRY(fit_page_cache(conn));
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
    json::Writer w;
    w.begin_object()
        .field("changed", changed)
        .field("too_long", too_long)
        .field("name", name)
        .end_object();
    return std::move(w).text();
}

std::string Stats::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("teams", teams)
        .field("workspaces", workspaces)
        .field("categories", categories)
        .field("notes", notes)
        .field("files", files)
        .field("files_bytes", files_bytes)
        .field("words", words)
        .field("tasks_open", tasks_open)
        .field("tasks_done", tasks_done)
        .field("untagged", untagged)
        .field("pending", pending)
        .key("tags")
        .array(tags,
               [](json::Writer& out, const TagCount& tag) {
                   out.begin_object().field("tag", tag.tag).field("count", tag.count).end_object();
               })
        .end_object();
    return std::move(w).text();
}

}  // namespace velmar_core::db
