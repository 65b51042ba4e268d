// Note search over the `search` FTS5 table, backlinks ("#<id>" references) and the link graph.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "db_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

constexpr std::size_t kContextChars = 60;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::size_t kLocalIdBytes = 42;  // "local-" and a UUID
constexpr std::size_t kMinServerDigits = 15;
constexpr std::size_t kMaxServerDigits = 20;

// A "#" at `hash` starts a reference unless a letter, a digit, "#", "&" or "_" comes right before
// it (a word, an HTML entity, a heading run or a snake_case name).
bool starts_reference(std::string_view text, std::size_t hash) {
    if (hash == 0) return true;
    int before = static_cast<unsigned char>(text[hash - 1]);
    if (before >= 0x80) {  // the last byte of a longer character
        std::size_t pos = hash;
        before = text::prev_code_point(text, pos);
    }
    return !(text::is_word_char(before) || before == '#' || before == '&' || before == '_');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t sql_limit(std::uint64_t limit) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

// The pieces rejoined with single blanks.
std::string collapse_white(std::string_view text) {
    std::string out;
    for (auto piece : text::split_white(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

// The byte position `chars` characters before `pos` (or 0), and after `pos` (or the end).
std::size_t back_chars(std::string_view text, std::size_t pos, std::size_t chars) {
    for (std::size_t n = 0; n < chars && pos > 0; ++n) text::prev_code_point(text, pos);
    return pos;
}

std::size_t forward_chars(std::string_view text, std::size_t pos, std::size_t chars) {
    return pos + text::first_chars(text.substr(pos), chars).size();
}

std::string backlink_context(std::string_view content, std::size_t hash, std::size_t id_end) {
    std::size_t start = back_chars(content, hash, kContextChars);
    std::size_t end = forward_chars(content, id_end, kContextChars);
    std::string before = collapse_white(content.substr(start, hash - start));
    std::string after = collapse_white(content.substr(id_end, end - id_end));
    std::string context;
    if (start > 0) context += kEllipsis;
    if (!before.empty()) context += before + " ";
    context += '\x01';
    context += content.substr(hash, id_end - hash);
    context += '\x02';
    if (!after.empty()) context += " " + after;
    if (end < content.size()) context += kEllipsis;
    return context;
}

// The counted references to `reference` ("#" and the id) in a note, and the context of the
// first; none when nothing counts.
std::optional<Backlink> backlink_in(std::string id, std::string_view content,
                                    std::string_view reference) {
    Backlink link;
    link.id = std::move(id);
    for (std::size_t at = content.find(reference); at != std::string_view::npos;
         at = content.find(reference, at + reference.size())) {
        std::size_t end = at + reference.size();
        bool longer_id = end < content.size() && is_digit(content[end]);
        if (!starts_reference(content, at) || longer_id) continue;
        if (link.count++ == 0) link.context = backlink_context(content, at, end);
    }
    if (link.count == 0) return std::nullopt;
    return link;
}

// The target id of a reference whose text starts at `after` (just behind the "#"), by the two id
// forms of the system; empty when it is neither.
std::string_view reference_target(std::string_view after) {
    if (after.starts_with("local-")) {
        if (after.size() < kLocalIdBytes) return {};
        if (after.size() > kLocalIdBytes &&
            (static_cast<unsigned char>(after[kLocalIdBytes]) & 0xC0) == 0x80)
            return {};
        return after.substr(0, kLocalIdBytes);
    }
    std::size_t digits = 0;
    while (digits < after.size() && is_digit(after[digits])) ++digits;
    if (digits < kMinServerDigits || digits > kMaxServerDigits) return {};
    return after.substr(0, digits);
}

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// The distinct targets one note refers to, itself aside, in the order of their first reference,
// as views into its content, each with its id_hash. Reused from note to note.
struct NoteTargets {
    std::vector<std::string_view> ids;
    std::vector<std::size_t> hashes;
    std::unordered_set<std::string_view> seen;
};

void note_targets(std::string_view own_id, std::size_t own_hash, std::string_view content,
                  NoteTargets& found) {
    found.ids.clear();
    found.hashes.clear();
    // clearing costs the whole bucket array, even when empty
    if (!found.seen.empty()) found.seen.clear();
    // Most notes link a few targets: a look along their hashes beats a hash set until there are
    // many.
    constexpr std::size_t kLinearSeen = 32;
    auto first_time = [&](std::string_view target, std::size_t hashed) {
        if (found.ids.size() < kLinearSeen) {
            for (std::size_t i = 0; i < found.ids.size(); ++i)
                if (found.hashes[i] == hashed && found.ids[i] == target) return false;
            return true;
        }
        if (found.seen.empty()) found.seen.insert(found.ids.begin(), found.ids.end());
        return found.seen.insert(target).second;
    };
    const char* data = content.data();
    for (std::size_t pos = 0; pos < content.size();) {
        const void* hash_at = std::memchr(data + pos, '#', content.size() - pos);
        if (!hash_at) break;
        std::size_t hash = static_cast<std::size_t>(static_cast<const char*>(hash_at) - data);
        pos = hash + 1;
        if (!starts_reference(content, hash)) continue;
        std::string_view target = reference_target(content.substr(hash + 1));
        if (target.empty()) continue;
        const std::size_t hashed = id_hash(target);
        if ((hashed == own_hash && target == own_id) || !first_time(target, hashed)) continue;
        found.ids.push_back(target);
        found.hashes.push_back(hashed);
    }
}

std::size_t with_margin(std::size_t size) { return size + size / 16; }

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

// A slot of the id table holds the id's first bytes too, all of a server id's, so that a look-up
// mostly reads one slot and no other memory: the ids met are spread across the whole table.
constexpr std::size_t kHeadBytes = 27;
struct IdSlot {
    std::uint32_t index = kNoId;
    std::uint8_t size = 0;  // of the id, at most 255
    char head[kHeadBytes] = {};
};

}  // namespace

struct LinkGraphWork {
    std::vector<IdSlot> slots;
    std::vector<bool> is_note;
    // What the last graph held: the next one reserves that much and a little more, so that a
    // store grown a little since is not a reason to grow.
    std::size_t ids = 0;
    std::size_t id_bytes = 0;
    std::size_t links = 0;
};

void LinkGraphWorkDeleter::operator()(LinkGraphWork* work) const { delete work; }

namespace {

// Every id the graph meets, a note's own or one a note refers to, each once under one index: open
// addressing over the slots kept in the store's work, so that a look-up reads a slot where a
// node-based map would chase pointers across the heap, hundreds of thousands of times per graph.
// A target takes its index when first met, before its note may have been read, so that each link
// is kept as a pair of indices at once and no target text waits for the last note.
class GraphIds {
public:
    explicit GraphIds(LinkGraphWork& work) : slots_(work.slots), is_note_(work.is_note) {
        std::size_t ids = with_margin(work.ids);
        bytes_.reserve(with_margin(work.id_bytes));
        starts_.reserve(ids);
        is_note_.clear();
        is_note_.reserve(ids);
        clear_slots(std::bit_ceil(2 * ids));
    }
    // The slots met are spread over the whole table and rarely in the cache: a note's targets
    // are fetched all at once before any is looked up, so that their misses overlap.
    void prefetch(std::size_t hashed) const { __builtin_prefetch(&slots_[hashed & mask_]); }
    // The index of the id, added when new; `hashed` is its id_hash.
    std::uint32_t intern(std::string_view id_text, std::size_t hashed) {
        if (2 * (starts_.size() + 1) > slots_.size()) grow();
        const IdSlot key = make_slot(kNoId, id_text);
        std::size_t slot = hashed & mask_;
        for (; slots_[slot].index != kNoId; slot = (slot + 1) & mask_)
            if (holds(slots_[slot], key, id_text)) return slots_[slot].index;
        // Indices of 32 bits: a store never holds four billion notes.
        assert(starts_.size() < kNoId);
        auto index = static_cast<std::uint32_t>(starts_.size());
        slots_[slot] = key;
        slots_[slot].index = index;
        starts_.push_back(bytes_.size());
        bytes_.append(id_text);
        is_note_.push_back(false);
        return index;
    }
    void mark_note(std::uint32_t index) { is_note_[index] = true; }
    bool is_note(std::uint32_t index) const { return is_note_[index]; }
    std::size_t size() const { return starts_.size(); }
    std::size_t byte_size() const { return bytes_.size(); }

    // The graph takes the ids over; the slots stay with the work.
    LinkGraph into_graph(std::vector<LinkGraph::Pair> links) {
        return LinkGraph(std::move(bytes_), std::move(starts_), std::move(links));
    }

private:
    static constexpr std::size_t kFirstSlots = 1024;
    static std::uint8_t capped_size(std::string_view text) {
        return static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
    }
    static IdSlot make_slot(std::uint32_t index, std::string_view text) {
        IdSlot slot;
        slot.index = index;
        slot.size = capped_size(text);
        std::memcpy(slot.head, text.data(), std::min(text.size(), kHeadBytes));
        return slot;
    }
    // Heads are zero-padded, so the size and the head compare whole, in fixed-width loads.
    static bool same_head(const IdSlot& a, const IdSlot& b) {
        static_assert(sizeof(IdSlot) == 32 && offsetof(IdSlot, size) == 4);
        const char* pa = reinterpret_cast<const char*>(&a);
        const char* pb = reinterpret_cast<const char*>(&b);
        std::uint32_t a4, b4;
        std::memcpy(&a4, pa + 4, 4);
        std::memcpy(&b4, pb + 4, 4);
        std::uint64_t differ = a4 ^ b4;
        for (std::size_t at = 8; at < 32; at += 8) {
            std::uint64_t a8, b8;
            std::memcpy(&a8, pa + at, 8);
            std::memcpy(&b8, pb + at, 8);
            differ |= a8 ^ b8;
        }
        return differ == 0;
    }
    bool holds(const IdSlot& slot, const IdSlot& key, std::string_view text) const {
        if (!same_head(slot, key)) return false;
        return text.size() <= kHeadBytes || id(slot.index) == text;
    }
    std::string_view id(std::size_t index) const {
        std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : bytes_.size();
        return std::string_view(bytes_).substr(starts_[index], end - starts_[index]);
    }
    // At least `count` empty slots, at most half of them to be full.
    void clear_slots(std::size_t count) {
        slots_.assign(std::max(kFirstSlots, count), IdSlot{});
        mask_ = slots_.size() - 1;
    }
    void grow() {
        std::vector<IdSlot> full;
        full.swap(slots_);
        clear_slots(2 * full.size());
        for (const IdSlot& at : full) {
            if (at.index == kNoId) continue;
            std::size_t slot = id_hash(id(at.index)) & mask_;
            while (slots_[slot].index != kNoId) slot = (slot + 1) & mask_;
            slots_[slot] = at;
        }
    }

    std::vector<IdSlot>& slots_;
    std::vector<bool>& is_note_;
    std::string bytes_;
    std::vector<std::size_t> starts_;
    std::size_t mask_ = 0;
};

}  // namespace

std::optional<std::string> fts_query(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t here = pos;
        if (!text::is_word_char(text::next_code_point(text, pos))) {
            if (here > word_start) words.push_back(text.substr(word_start, here - word_start));
            word_start = pos;
        }
    }
    if (text.size() > word_start) words.push_back(text.substr(word_start));
    if (words.empty()) return std::nullopt;
    std::string query;
    for (auto word : words) {
        if (!query.empty()) query.push_back(' ');
        query.push_back('"');
        query.append(word);
        query.push_back('"');
    }
    query.push_back('*');
    return query;
}

Result<std::vector<SearchHit>> DbSearch::search(std::string_view text, std::uint64_t limit) const {
    std::optional<std::string> query = fts_query(text);
    if (!query) return std::vector<SearchHit>{};
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<SearchHit>> {
        VTRY_ASSIGN(Stmt stmt,
                    Stmt::prepare(conn,
                                  "SELECT n.id, snippet(search, -1, char(1), char(2), '…', 14), "
                                  "bm25(search, 8.0, 3.0, 4.0, 1.0) "
                                  "FROM search JOIN nodes n ON n.rowid = search.rowid "
                                  "WHERE search MATCH ?1 AND n.deleted = 0 "
                                  "ORDER BY bm25(search, 8.0, 3.0, 4.0, 1.0) LIMIT ?2"));
        stmt.bind_text(1, *query).bind_int(2, sql_limit(limit));
        std::vector<SearchHit> hits;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            SearchHit hit;
            VTRY_ASSIGN(hit.id, stmt.text(0));
            VTRY_ASSIGN(hit.snippet, stmt.text(1));
            hit.score = sqlite3_column_double(stmt.get(), 2);
            hits.push_back(std::move(hit));
        }
        return hits;
    });
}

Result<std::vector<Backlink>> DbSearch::backlinks(std::string_view id) const {
    if (id.empty()) return std::vector<Backlink>{};
    const std::string reference = "#" + std::string(id);
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<Backlink>> {
        VTRY(fit_page_cache(conn));
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                             "SELECT id, content FROM nodes WHERE deleted = 0 AND "
                                             "role = " VELMAR_SQL_ROLE_DOCUMENT " "
                                             "AND id != ?1 AND content IS NOT NULL "
                                             "AND instr(content, '#' || ?1) > 0 "
                                             "ORDER BY updated_ts DESC"));
        stmt.bind_text(1, id);
        std::vector<Backlink> links;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            VTRY_ASSIGN(std::string note_id, stmt.text(0));
            VTRY_ASSIGN(std::optional<std::string_view> content, stmt.opt_text_view(1));
            if (!content) continue;
            if (auto link = backlink_in(std::move(note_id), *content, reference))
                links.push_back(std::move(*link));
        }
        return links;
    });
}

std::string_view LinkGraph::id(std::uint32_t index) const {
    std::size_t end = index + 1 < id_starts_.size() ? id_starts_[index + 1] : id_bytes_.size();
    return std::string_view(id_bytes_).substr(id_starts_[index], end - id_starts_[index]);
}

std::vector<Link> LinkGraph::pairs() const {
    std::vector<Link> out;
    out.reserve(links_.size());
    for (auto [from, to] : links_) out.emplace_back(id(from), id(to));
    return out;
}

Result<LinkGraph> DbSearch::link_graph() const {
    return with_conn(db(), [this](sqlite3* conn) -> Result<LinkGraph> {
        VTRY(fit_page_cache(conn));
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                             "SELECT id, content FROM nodes WHERE deleted = 0 AND "
                                             "role = " VELMAR_SQL_ROLE_DOCUMENT));
        auto& work = DbAccess::shared(db()).graph_work;
        if (!work) work.reset(new LinkGraphWork);
        GraphIds ids(*work);
        std::vector<LinkGraph::Pair> links;
        links.reserve(with_margin(work->links));
        NoteTargets found;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            VTRY_ASSIGN(std::string id, stmt.text(0));
            VTRY_ASSIGN(std::optional<std::string_view> content, stmt.opt_text_view(1));
            const std::size_t own_hash = id_hash(id);
            ids.prefetch(own_hash);  // arrives while the text is read
            note_targets(id, own_hash, content.value_or(std::string_view()), found);
            for (std::size_t hashed : found.hashes) ids.prefetch(hashed);
            std::uint32_t from = ids.intern(id, own_hash);
            ids.mark_note(from);
            for (std::size_t i = 0; i < found.ids.size(); ++i)
                links.emplace_back(from, ids.intern(found.ids[i], found.hashes[i]));
        }
        work->ids = ids.size();
        work->id_bytes = ids.byte_size();
        work->links = links.size();
        // Only now is every note known: a target that is none is no link.
        std::erase_if(links,
                      [&](const LinkGraph::Pair& link) { return !ids.is_note(link.second); });
        return ids.into_graph(std::move(links));
    });
}

std::string SearchHit::to_json_text() const {
    json::Writer w;
    w.begin_object().field("id", id).field("snippet", snippet).field("score", score).end_object();
    return std::move(w).text();
}

std::string Backlink::to_json_text() const {
    json::Writer w;
    w.begin_object().field("id", id).field("count", count).field("context", context).end_object();
    return std::move(w).text();
}

std::string to_json_text(const std::vector<SearchHit>& hits) { return json::array_text(hits); }

std::string to_json_text(const std::vector<Backlink>& links) { return json::array_text(links); }

std::string to_json_text(const std::vector<FileHit>& hits) { return json::array_text(hits); }

std::string to_json_text(const std::vector<Link>& graph) {
    json::Writer w;
    w.value(graph);
    return std::move(w).text();
}

std::string to_json_text(const LinkGraph& graph) {
    json::Writer w;
    w.array(graph.links(), [&](json::Writer& out, const LinkGraph::Pair& link) {
        out.begin_array().value(graph.id(link.first)).value(graph.id(link.second)).end_array();
    });
    return std::move(w).text();
}

}  // namespace velmar_core::db
