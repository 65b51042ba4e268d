/*
 * Renames files after the notes that show them, and can reverse it. plan finds for each requested
 * file the earliest note that shows it and builds a new name from that note's title and a running
 * number, without writing anything. apply takes the planned items, renames the files and, if
 * asked, rewrites the image captions that still show the old name. undo is apply with the names
 * exchanged. The caption steps collect edits as byte ranges of the original text, which
 * apply_edits then carries out in one pass.
 */
#include "velmar_core/rename.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velmar_core/db.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::rename {

using error::Error;
using model::Json;
using model::LocalNode;

namespace {

// These texts end up as the `reason` of a skipped file.
constexpr std::string_view kNotUsed = "не вставлен ни в одну заметку";
constexpr std::string_view kNoNoteName = "у заметки нет названия";
constexpr std::string_view kSameName = "имя уже такое";

// These are characters that file systems refuse or that have a meaning in Markdown, HTML or URLs.
bool dropped_from_stem(char32_t c) {
    static constexpr std::u32string_view kDropped = U"/\\:*?\"<>|#%[](){}^`~";
    return kDropped.find(c) != std::u32string_view::npos;
}

// Covers the ASCII control characters, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Strips marks from the ends only: "-my_plan." becomes "my_plan". Text made of marks alone gives
// an empty stem, which plan reports as a note without a name.
std::string trim_stem_marks(std::string_view text) {
    std::size_t start = text.find_first_not_of("-._");
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of("-._");
    return std::string(text.substr(start, end - start + 1));
}

// Pads to at least two digits: 7 gives "07", 100 stays "100".
std::string two_digits(std::uint64_t n) {
    return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

// The text a note shows its files in: its Markdown, or its HTML when it has no Markdown.
const std::string* scanned_text(const model::Node& note) {
    if (note.content && !note.content->empty()) return &*note.content;
    if (note.content_compiled) return &*note.content_compiled;
    return nullptr;
}

// `note` is an index into Usage::notes, and `position` is the file's place among the distinct
// files of that note.
struct FirstUse {
    std::size_t note = 0;
    std::size_t position = 0;
};

// The pointers lead into the list given to usage_of, which must outlive this and stay unchanged.
// `counts` holds the number of notes that show a file, not the number of times it appears.
struct Usage {
    std::vector<const LocalNode*> notes;  // by creation, then id
    std::unordered_map<std::string, FirstUse> first;
    std::unordered_map<std::string, std::uint64_t> counts;
};

Usage usage_of(const std::vector<LocalNode>& nodes, const resource::FileIndex& files) {
    Usage usage;
    for (const LocalNode& n : nodes)
        if (n.node.role == model::role::document) usage.notes.push_back(&n);
    // The id settles equal creation times, so the numbering does not depend on the order in which
    // the nodes were listed.
    std::stable_sort(usage.notes.begin(), usage.notes.end(),
                     [](const LocalNode* a, const LocalNode* b) {
                         if (a->node.created_timestamp != b->node.created_timestamp)
                             return a->node.created_timestamp < b->node.created_timestamp;
                         return a->node.id < b->node.id;
                     });
    for (std::size_t k = 0; k < usage.notes.size(); ++k) {
        const std::string* text = scanned_text(usage.notes[k]->node);
        if (!text) continue;
        std::vector<std::string> seen;
        for (const auto& found : resource::urls_at(*text)) {
            auto id = files.lookup(found.url);
            // Addresses that lead to no known file are passed over, and so are repeats: a note
            // that shows A, B, A gives A position 0 and B position 1, and adds one to the count of
            // each.
            if (!id || std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
            seen.push_back(*id);
        }
        for (std::size_t position = 0; position < seen.size(); ++position) {
            ++usage.counts[seen[position]];
            // emplace keeps the entry that is already there. As the notes are walked from the
            // oldest on, the first use is the one in the oldest note.
            usage.first.emplace(seen[position], FirstUse{k, position});
        }
    }
    return usage;
}

// Makes a name fit between double quotes. Each source character is replaced once, so the
// ampersands added here are not escaped again.
std::string escape_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

using ItemsById = std::unordered_map<std::string, const Item*>;

// Null means either that the address is no known file or that the file is not among those being
// renamed.
const Item* item_for(std::string_view address, const resource::FileIndex& files,
                     const ItemsById& items) {
    auto id = files.lookup(address);
    if (!id) return nullptr;
    auto found = items.find(*id);
    return found == items.end() ? nullptr : found->second;
}

// Captions of Markdown images ![caption](address) whose caption ends on the bracket's line.
std::vector<Edit> markdown_caption_edits(std::string_view text, const resource::FileIndex& files,
                                         const ItemsById& items) {
    std::vector<Edit> edits;
    for (const auto& found : resource::urls_at(text)) {
        std::size_t p = found.pos;
        if (p == 0) continue;
        const Item* item = item_for(found.url, files, items);
        if (!item) continue;
        // Markdown allows the address in angle brackets, so the "](" may stand one character
        // further back.
        std::size_t q = text[p - 1] == '<' ? p - 1 : p;
        // The test on q comes first, since q - 2 would wrap around near the start of the text.
        if (q < 2 || text.substr(q - 2, 2) != "](") continue;
        std::size_t bracket = q - 2;
        std::size_t line_start = text.rfind('\n', bracket);
        line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
        // Searches back only to the start of the line and takes the nearest "![". In "![a](u)" the
        // address is at 5, the closing bracket at 3 and the caption starts at 2.
        std::size_t open = text.substr(line_start, bracket - line_start).rfind("![");
        if (open == std::string_view::npos) continue;
        std::size_t start = line_start + open + 2;
        if (auto caption = new_alt(text.substr(start, bracket - start), *item))
            edits.push_back({start, bracket, *caption});
    }
    return edits;
}

std::vector<Edit> html_caption_edits(std::string_view html, const resource::FileIndex& files,
                                     const ItemsById& items) {
    std::vector<Edit> edits;
    for (std::size_t at = html.find("<img"); at != std::string_view::npos;) {
        std::size_t close = html.find('>', at);
        std::size_t end = close == std::string_view::npos ? html.size() : close;
        std::string_view tag = html.substr(at, end - at);
        auto src = attr(tag, "src");
        if (const Item* item = src ? item_for(src->second, files, items) : nullptr) {
            // An image without an alt attribute gets none.
            if (auto alt = attr(tag, "alt"))
                if (auto caption = new_alt(alt->second, *item))
                    edits.push_back({at + alt->first, at + alt->first + alt->second.size(),
                                     escape_attribute(*caption)});
        }
        // Continues behind this tag. A tag that is never closed reaches to the end of the text, so
        // the search ends there.
        std::size_t next = std::max(close == std::string_view::npos ? html.size() : close, at + 4);
        at = html.find("<img", next);
    }
    return edits;
}

// Returns the number of notes changed, not of captions. The map points into `items`, and if a file
// is listed twice the last item counts.
Result<std::uint64_t> rewrite_captions(const db::Db& db, const std::vector<Item>& items) {
    VTRY_ASSIGN(std::vector<LocalNode> nodes, db.list_visible());
    auto files = resource::FileIndex::of_nodes(nodes);
    ItemsById by_id;
    for (const Item& item : items) by_id[item.file_id] = &item;
    std::uint64_t rewritten = 0;
    for (const LocalNode& n : nodes) {
        if (n.node.role != model::role::document) continue;
        // A missing body is treated as empty text; it yields no edits and therefore no new value.
        const std::string content = n.node.content.value_or("");
        const std::string html = n.node.content_compiled.value_or("");
        auto new_content = apply_edits(content, markdown_caption_edits(content, files, by_id));
        auto new_html = apply_edits(html, html_caption_edits(html, files, by_id));
        // Notes without a matching caption are not written at all. When only one of the two bodies
        // changed, the other is passed on as an empty optional.
        if (!new_content && !new_html) continue;
        VTRY(db.rewrite_note(n.node.id, new_content, new_html));
        ++rewritten;
    }
    return rewritten;
}

Status read_text_key(const Json& value, const char* key, std::string& out) {
    auto found = value.find(key);
    if (found == value.end()) return Error::json(std::string("missing field `") + key + "`");
    if (!found->is_string())
        return Error::json(std::string("invalid type for `") + key + "`, expected a string");
    out = found->get<std::string>();
    return {};
}

}  // namespace

// The key is "new" although the member is new_name, since `new` is a reserved word in C++.
// from_json and Plan::to_json_text use the same keys and have to change together with this.
Json Item::to_json() const {
    Json out = Json::object();
    out["file_id"] = file_id;
    out["old"] = old;
    out["new"] = new_name;
    out["note_id"] = note_id;
    out["note_name"] = note_name;
    out["notes"] = notes;
    return out;
}

// All six keys are required, and unknown ones are ignored.
Result<Item> Item::from_json(const Json& value) {
    if (!value.is_object()) return Error::json("invalid type: expected struct Item");
    Item item;
    VTRY(read_text_key(value, "file_id", item.file_id));
    VTRY(read_text_key(value, "old", item.old));
    VTRY(read_text_key(value, "new", item.new_name));
    VTRY(read_text_key(value, "note_id", item.note_id));
    VTRY(read_text_key(value, "note_name", item.note_name));
    auto notes = value.find("notes");
    if (notes == value.end()) return Error::json("missing field `notes`");
    // Parsed non-negative numbers are stored as unsigned, but a value built in code from a signed
    // integer is not. Both are accepted as long as they are not negative.
    if (notes->is_number_unsigned())
        item.notes = notes->get<std::uint64_t>();
    else if (notes->is_number_integer() && notes->get<std::int64_t>() >= 0)
        item.notes = notes->get<std::uint64_t>();
    else
        return Error::json("invalid type for `notes`, expected a non-negative integer");
    return item;
}

Json Skip::to_json() const { return Json{{"file_id", file_id}, {"old", old}, {"reason", reason}}; }

namespace {}  // namespace

std::string Plan::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .key("items")
        .array(items,
               [](json::Writer& out, const Item& item) {
                   out.begin_object()
                       .field("file_id", item.file_id)
                       .field("old", item.old)
                       .field("new", item.new_name)
                       .field("note_id", item.note_id)
                       .field("note_name", item.note_name)
                       .field("notes", item.notes)
                       .end_object();
               })
        .key("skipped")
        .array(skipped,
               [](json::Writer& out, const Skip& skip) {
                   out.begin_object()
                       .field("file_id", skip.file_id)
                       .field("old", skip.old)
                       .field("reason", skip.reason)
                       .end_object();
               })
        .end_object();
    return std::move(w).text();
}

std::string Report::to_json_text() const {
    json::Writer w;
    w.begin_object().field("files", files).field("notes", notes).end_object();
    return std::move(w).text();
}

// Runs of white space and underscores become a single underscore and unsuitable characters vanish:
// " My plan: v2 " gives "My_plan_v2". The result can be empty, and the caller has to handle that.
std::string stem_of(std::string_view note_name) {
    std::string_view name = text::trim(note_name);
    std::string out;
    bool pending = false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = text::next_char(name, pos);
        if (text::is_white(c) || c == U'_') {
            pending = true;
            continue;
        }
        // Leaves `pending` as it is, so "a / b" still becomes "a_b", with one underscore.
        if (is_control(c) || dropped_from_stem(c)) continue;
        // An underscore is written only when another character follows, so none is left at either
        // end by this loop.
        if (pending && !out.empty()) out += '_';
        pending = false;
        text::append_char(out, c);
    }
    // The marks are trimmed after the cut, because shortening the text can leave one at its end.
    return trim_stem_marks(text::lossy_utf8(text::first_chars(out, 80)));
}

// Replaces a caption only if it is the old file name, with or without its extension, ignoring case
// and outer white space; a caption the user wrote stays. With the old name "IMG_1.png", the
// caption "img_1" becomes the full new name.
std::optional<std::string> new_alt(std::string_view caption, const Item& item) {
    const std::string shown = text::lower(text::trim(caption));
    const std::string old = text::lower(item.old);
    if (shown == old) return item.new_name;
    const std::string ext = resource::file_ext(item.old);
    if (!ext.empty()) {
        // The extra 1 is the dot: "IMG_1.png" has 9 characters, less 3 and 1 leaves "IMG_1".
        std::string_view stem =
            std::string_view(item.old).substr(0, item.old.size() - ext.size() - 1);
        if (shown == text::lower(stem)) return item.new_name;
    }
    return std::nullopt;
}

// Returns the value with its offset inside `tag`, so a caller that cut the tag out of a longer
// text has to add the tag's own position. For <img alt="x" the offset is 10.
std::optional<std::pair<std::size_t, std::string>> attr(std::string_view tag,
                                                        std::string_view name) {
    // The leading space keeps "src" from matching inside "data-src". Only values in double quotes
    // are found.
    const std::string opener = " " + std::string(name) + "=\"";
    std::size_t at = tag.find(opener);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at + opener.size();
    std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{start, std::string(tag.substr(start, end - start))};
}

std::optional<std::string> apply_edits(std::string_view text, std::vector<Edit> edits) {
    if (edits.empty()) return std::nullopt;
    // All offsets refer to the original text, and the copy below runs forward only, so the edits
    // must be in order.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start < b.start; });
    std::string out;
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        // An edit that overlaps an earlier one or lies outside the text is skipped, and the others
        // still apply. Replacing 1 to 3 of "abcdef" with "X" gives "aXdef".
        if (edit.start < copied || edit.end < edit.start || edit.end > text.size()) continue;
        out.append(text.substr(copied, edit.start - copied));
        out += edit.text;
        copied = edit.end;
    }
    out.append(text.substr(copied));
    // Edits that change nothing count as no edit, which spares the caller a write.
    if (out == text) return std::nullopt;
    return out;
}

// The result is computed from the visible nodes alone. Maps and usage hold pointers into `nodes`,
// which therefore stays unchanged until the end.
Result<Plan> plan(const db::Db& db, const std::vector<std::string>& ids) {
    VTRY_ASSIGN(std::vector<LocalNode> nodes, db.list_visible());
    std::unordered_map<std::string, const LocalNode*> files;
    for (const LocalNode& n : nodes)
        if (n.node.role == model::role::resource) files.emplace(n.node.id, &n);
    auto index = resource::FileIndex::of_nodes(nodes);
    Usage usage = usage_of(nodes, index);

    const std::unordered_set<std::string> requested(ids.begin(), ids.end());
    std::unordered_set<std::string> taken;
    // Only the titles of files outside the request block a name. If the requested files' own
    // titles did too, planning the same files again would move them to higher numbers instead of
    // reporting the same name. Titles are compared in lower case, so names that differ only in
    // case collide.
    for (const auto& [id, file] : files)
        if (!requested.count(id)) taken.insert(text::lower(resource::file_title(file->node)));

    std::vector<std::string> work;
    std::unordered_set<std::string> planned;
    // Drops ids that are not visible files, and repeats.
    for (const std::string& id : ids)
        if (files.count(id) && planned.insert(id).second) work.push_back(id);
    // Files are numbered in the order in which the notes show them. Unused files go last and keep
    // the order of the request, since neither of two such files sorts before the other.
    std::stable_sort(work.begin(), work.end(), [&](const std::string& a, const std::string& b) {
        auto fa = usage.first.find(a), fb = usage.first.find(b);
        if (fb == usage.first.end()) return fa != usage.first.end();
        if (fa == usage.first.end()) return false;
        return std::pair(fa->second.note, fa->second.position) <
               std::pair(fb->second.note, fb->second.position);
    });

    Plan result;
    std::unordered_map<std::size_t, std::uint64_t> counters;  // note index -> last number used
    for (const std::string& id : work) {
        const std::string old = resource::file_title(files.at(id)->node);
        auto first = usage.first.find(id);
        if (first == usage.first.end()) {
            result.skipped.push_back({id, old, std::string(kNotUsed)});
            continue;
        }
        const LocalNode& note = *usage.notes[first->second.note];
        const std::string stem = stem_of(note.node.name);
        if (stem.empty()) {
            result.skipped.push_back({id, old, std::string(kNoNoteName)});
            continue;
        }
        const std::string ext = text::lower(resource::file_ext(old));
        // The number is counted per note and runs on across extensions: a note "Trip" with a png
        // and then a jpg gives Trip_01.png and Trip_02.jpg.
        std::uint64_t& counter = counters[first->second.note];
        std::string candidate;
        // Numbers whose name is taken are skipped for good: if "trip_02.jpg" exists, the second
        // file becomes Trip_03.jpg. The loop ends because each round tries a higher number.
        do {
            ++counter;
            candidate = stem + "_" + two_digits(counter) + (ext.empty() ? "" : "." + ext);
        } while (taken.count(text::lower(candidate)));
        // Reserved before the comparison with the old name, so a file that keeps its name also
        // blocks it for later files, including those of another note with the same title.
        taken.insert(text::lower(candidate));
        if (candidate == old) {
            result.skipped.push_back({id, old, std::string(kSameName)});
            continue;
        }
        result.items.push_back(
            {id, old, candidate, note.node.id, note.node.name, usage.counts[id]});
    }
    return result;
}

// The files are renamed first, and the captions follow from a fresh listing of the nodes. A failed
// rename returns at once, before any caption is touched. Without `alts` the report gives 0 notes.
Result<Report> apply(const db::Db& db, const std::vector<Item>& items, bool alts) {
    for (const Item& item : items) {
        VTRY(db.update_logged(
            item.file_id, [&](LocalNode& file) { db::apply_file_name(file, item.new_name); },
            "edit"));
    }
    Report report{items.size(), 0};
    if (!alts) return report;
    VTRY_ASSIGN(report.notes, rewrite_captions(db, items));
    return report;
}

// Works on a copy with old and new exchanged, so the caption step now looks for the new names and
// puts the old ones back. A caption that had shown only the stem comes back as the full old name.
Result<Report> undo(const db::Db& db, const std::vector<Item>& items, bool alts) {
    std::vector<Item> reversed = items;
    for (Item& item : reversed) std::swap(item.old, item.new_name);
    return apply(db, reversed, alts);
}

}  // namespace velmar_core::rename
