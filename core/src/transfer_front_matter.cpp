/*
 * Turns Markdown texts into plan items for an import, one per folder and one per note, and
 * supplies the front matter and clamping helpers this takes. build_markdown_items adds the folders
 * first and then passes each text to note_item, which starts from the file name and modification
 * time and lets the front matter override them. Items refer to each other by "dir:" keys built
 * from the path, so both functions must form these keys alike. Names, descriptions and tags are
 * cut to fixed lengths counted in characters, not bytes.
 */
#include <algorithm>
#include <unordered_set>

#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::transfer {

namespace {

constexpr std::string_view kUntitled = "Без названия";
constexpr std::size_t kNameChars = 50;
constexpr std::size_t kDescriptionChars = 250;
constexpr std::size_t kTagChars = 32;
constexpr std::size_t kTagTextChars = 200;

// The views borrow from `text`, which must outlive them. Empty text gives one empty line, "a\n"
// gives "a" and "", and a '\r' stays at the end of its line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Relies on text::trim returning a view into the same buffer: the distance between the two starts
// is the leading white space to drop. Trailing white space stays, so "  - a " becomes "- a ". An
// all-white text returns early, before that distance is taken.
std::string_view trim_start_white(std::string_view text) {
    std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

enum class Field { None, Title, Description, Tags, Created, Updated };

// Compares exactly, so the caller must pass the key trimmed and in lower case.
Field field_of(std::string_view key) {
    if (key == "title" || key == "name") return Field::Title;
    if (key == "description" || key == "summary") return Field::Description;
    if (key == "tags" || key == "tag" || key == "keywords") return Field::Tags;
    if (key == "created" || key == "date" || key == "created_at") return Field::Created;
    if (key == "updated" || key == "modified" || key == "updated_at" || key == "last_modified")
        return Field::Updated;
    return Field::None;
}

// Takes a list with or without brackets: both `[a, "b", #c]` and `a, "b", #c` add a, b and c.
// Entries left empty, such as a lone "#", are dropped.
void add_inline_tags(std::string_view value, std::vector<std::string>& tags) {
    if (value.size() > 1 && value.front() == '[' && value.back() == ']')
        value = value.substr(1, value.size() - 2);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = value.find(',', start);
        std::string tag =
            unquote(value.substr(start, end == std::string_view::npos ? end : end - start));
        std::size_t hashes = tag.find_first_not_of('#');
        tag.erase(0, hashes == std::string::npos ? tag.size() : hashes);
        if (!tag.empty()) tags.push_back(std::move(tag));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// A Notion export appends " " and a 32-digit hexadecimal id to page and folder names.
std::string drop_notion_suffix(std::string_view name) {
    // Only the part after the last space is tested. "Plan 0123456789abcdef0123456789abcdef"
    // becomes "Plan", while a name that is nothing but the id is kept, as dropping it would leave
    // no name.
    std::size_t space = name.rfind(' ');
    if (space == std::string_view::npos) return std::string(name);
    std::string_view suffix = name.substr(space + 1);
    std::string_view before = name.substr(0, space);
    bool hex =
        suffix.size() == 32 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    if (!hex || text::trim(before).empty()) return std::string(name);
    return std::string(text::trim_end(before));
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const std::string& t) { return text::ascii_iequals(t, tag); });
}

bool tag_char(char32_t c) { return c == U'-' || c == U'_' || c == U'/' || text::is_word_char(c); }

void scan_piece_for_tags(std::string_view piece, std::vector<std::string>& found) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '#') continue;
        // A '#' counts only at the start of the piece or after white space, so "page#part" gives
        // no tag, and neither does the second '#' of a "##" heading.
        if (i > 0 && std::string_view(" \t\n\f\r").find(piece[i - 1]) == std::string_view::npos)
            continue;
        // next_char moves `pos` past the character it reads, even the one that ends the tag, so
        // `end` keeps the position after the last accepted character.
        std::size_t pos = i + 1, end = pos;
        while (pos < piece.size()) {
            char32_t c = text::next_char(piece, pos);
            if (!tag_char(c)) break;
            end = pos;
        }
        std::string_view tag = piece.substr(i + 1, end - (i + 1));
        while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
        // Numbers such as "#123" are not tags. In "#a/b, #2024" only "a/b" is found: the comma
        // ends the first tag and the second is all digits.
        bool digits =
            std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!tag.empty() && !digits && !has_tag(found, tag)) found.emplace_back(tag);
        i = end > i ? end - 1 : i;
    }
}

bool opens_fence(std::string_view line, char& kind) {
    std::string_view trimmed = trim_start_white(line);
    if (trimmed.starts_with("```"))
        kind = '`';
    else if (trimmed.starts_with("~~~"))
        kind = '~';
    else
        return false;
    return true;
}

// Collects tags outside code. `fence` is 0 outside a fenced block and otherwise holds the
// character that opened it, so a "~~~" line inside a "```" block does not close it.
std::vector<std::string> inline_tags(std::string_view content) {
    std::vector<std::string> found;
    char fence = 0;
    for (std::string_view line : lines_of(content)) {
        char kind = 0;
        if (opens_fence(line, kind)) {
            if (!fence)
                fence = kind;
            else if (fence == kind)
                fence = 0;
            continue;
        }
        if (fence) continue;
        std::size_t start = 0;
        // Backticks cut the line into pieces, and those with an odd index are inline code: "a `#b`
        // #c" gives "a ", "#b" and " #c", so only c is found. After an unpaired backtick the rest
        // of the line counts as code.
        for (std::size_t index = 0;; ++index) {
            std::size_t tick = line.find('`', start);
            std::string_view piece =
                line.substr(start, tick == std::string_view::npos ? tick : tick - start);
            if (index % 2 == 0) scan_piece_for_tags(piece, found);
            if (tick == std::string_view::npos) break;
            start = tick + 1;
        }
    }
    return found;
}

}  // namespace

std::string unquote(std::string_view raw) {
    std::string_view value = text::trim(raw);
    if (value.empty()) return {};
    if (value.front() == '"') {
        // Reads the double-quoted form as a JSON string, escapes included. With exceptions off, a
        // failed parse gives a value that is not a string, and the text is then returned trimmed
        // but with its quotes.
        Json parsed = Json::parse(value.begin(), value.end(), nullptr, false);
        if (parsed.is_string()) return parsed.get<std::string>();
    }
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        std::string_view inner = value.substr(1, value.size() - 2);
        std::string out;
        // Inside single quotes a doubled quote stands for one: 'it''s' becomes it's.
        for (std::size_t i = 0; i < inner.size(); ++i) {
            out += inner[i];
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
    }
    return std::string(value);
}

// Returns nullopt unless the text opens with a "---" line and a later line closes the block, so a
// note that merely begins with a rule keeps its whole text. A byte order mark before the first
// line is ignored.
std::optional<SplitNote> split_front_matter(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t first;
    if (text.starts_with("---\n"))
        first = 4;
    else if (text.starts_with("---\r\n"))
        first = 5;
    else
        return std::nullopt;

    std::vector<std::string_view> block;
    std::size_t pos = first;
    std::optional<std::size_t> body_start;
    // `pos` may equal the size: after a final newline there is one more, empty line to read before
    // the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (text::trim_end(line) == "---") {
            body_start = end == std::string_view::npos ? text.size() : end + 1;
            break;
        }
        block.push_back(line);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    if (!body_start) return std::nullopt;

    SplitNote split;
    FrontMatter& fm = split.front_matter;
    bool in_list = false;
    for (std::string_view line : block) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A tags key without a value starts a list of "- " items. The first line that is not an
        // item ends the list and is then read as a key itself, so the field after the tags is not
        // lost.
        if (in_list) {
            std::string_view item = trim_start_white(line);
            if (item.size() > 1 && item.starts_with("- ")) {
                fm.tags.push_back(unquote(item.substr(2)));
                continue;
            }
        }
        in_list = false;
        // Splits at the first colon, so a value such as "2024-01-05T10:30:00" keeps its own.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = text::lower(text::trim(line.substr(0, colon)));
        std::string_view value = text::trim(line.substr(colon + 1));
        switch (field_of(key)) {
            case Field::Title:
            case Field::Description: {
                std::string read = unquote(value);
                auto& target = field_of(key) == Field::Title ? fm.title : fm.description;
                // The last title or description wins, and an empty one clears what an earlier line
                // set. Tags behave differently: repeated keys add to the list.
                if (read.empty())
                    target.reset();
                else
                    target = std::move(read);
                break;
            }
            case Field::Tags:
                if (value.empty())
                    in_list = true;
                else
                    add_inline_tags(value, fm.tags);
                break;
            case Field::Created:
                fm.created = parse_iso(value);
                break;
            case Field::Updated:
                fm.updated = parse_iso(value);
                break;
            case Field::None:
                break;
        }
    }
    std::string_view body = text.substr(*body_start);
    // Drops the empty lines between block and body but stops at a space, so the indentation of the
    // first text line survives.
    std::size_t skip = body.find_first_not_of("\r\n");
    split.body =
        std::string(skip == std::string_view::npos ? std::string_view{} : body.substr(skip));
    return split;
}

std::string clamp_name(std::string_view name) {
    std::string out = text::lossy_utf8(text::first_chars(text::trim(name), kNameChars));
    return out.empty() ? std::string(kUntitled) : out;
}

// Joins the tags with commas, which is why a comma inside a tag becomes a space: split_tags would
// otherwise cut it in two. Returns nullopt if nothing is left.
std::optional<std::string> clamp_tags(const std::vector<std::string>& tags) {
    std::string joined;
    std::size_t joined_chars = 0;
    for (const std::string& raw : tags) {
        std::string tag = raw;
        std::replace(tag.begin(), tag.end(), ',', ' ');
        tag = text::lossy_utf8(text::first_chars(text::trim(tag), kTagChars));
        if (tag.empty()) continue;
        std::size_t chars = text::char_count(tag);
        if (joined.empty()) {
            joined = std::move(tag);
            joined_chars = chars;
            continue;
        }
        // The 1 is the comma. Six tags of 32 characters make 32 + 5 * 33 = 197; a seventh would
        // make 230, so it is left out. Joining stops there, even if a shorter tag follows.
        if (joined_chars + 1 + chars > kTagTextChars) break;
        joined += ',';
        joined += tag;
        joined_chars += 1 + chars;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

// Null, booleans, arrays, objects and the empty string all give nullopt.
std::optional<std::string> value_to_string(const Json& value) {
    if (value.is_number()) return value.dump();
    if (value.is_string() && !value.get_ref<const std::string&>().empty())
        return value.get<std::string>();
    return std::nullopt;
}

namespace {

std::vector<std::string> split_tags(const std::optional<std::string>& tags) {
    std::vector<std::string> out;
    if (!tags) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = tags->find(',', start);
        out.push_back(tags->substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

Node empty_node(std::string name, model::NodeRole role) {
    Node node;
    node.name = std::move(name);
    node.role = role;
    return node;
}

// Replaced text is not searched again. `from` must not be empty, as the search would then never
// move forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
         start = at + from.size()) {
        out.append(text, start, at - start);
        out += to;
    }
    out.append(text, start);
    text = std::move(out);
}

Item note_item(const Plan& plan, const NoteText& input, bool extract_front_matter) {
    std::string file = base_name(input.path);
    std::size_t dot = file.rfind('.');
    std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    // The suffix has to go before clamping: a 30-character title with its id is 63 characters
    // long, and cut to 50 the id would no longer be recognised.
    Node node = empty_node(clamp_name(drop_notion_suffix(stem)), model::role::document);
    std::string content = input.text;
    // Must come before the front matter and tags are read, so that both, and the stored content,
    // see plain "\n" line ends.
    replace_all(content, "\r\n", "\n");
    node.created_timestamp = node.updated_timestamp = input.modified;
    if (extract_front_matter) {
        if (auto split = split_front_matter(content)) {
            const FrontMatter& fm = split->front_matter;
            if (fm.title) node.name = clamp_name(*fm.title);
            if (fm.description)
                node.description =
                    text::lossy_utf8(text::first_chars(*fm.description, kDescriptionChars));
            node.tags = clamp_tags(fm.tags);
            // A single given date serves for both fields, and without either the file's
            // modification time stays.
            if (fm.created) {
                node.created_timestamp = *fm.created;
                node.updated_timestamp = fm.updated.value_or(*fm.created);
            } else if (fm.updated) {
                node.created_timestamp = node.updated_timestamp = *fm.updated;
            }
            content = std::move(split->body);
        }
    }
    if (plan.obsidian) {
        // Front matter tags come first, so they keep their place when the joined length runs out.
        // Tags that differ only in ASCII case count as one, in the spelling met first.
        std::vector<std::string> tags = split_tags(node.tags);
        for (std::string& tag : inline_tags(content))
            if (!has_tag(tags, tag)) tags.push_back(std::move(tag));
        node.tags = clamp_tags(tags);
    }
    node.content = std::move(content);

    Item item;
    item.node = std::move(node);
    // The prefixes keep a file and a folder with the same path apart. A note at the top level gets
    // no parent.
    item.key = "file:" + input.path;
    std::size_t slash = input.path.rfind('/');
    item.folder = slash == std::string::npos ? std::string() : input.path.substr(0, slash);
    if (!item.folder.empty()) item.parent = "dir:" + item.folder;
    return item;
}

}  // namespace

void build_markdown_items(Plan& plan, const std::vector<NoteText>& texts,
                          bool extract_front_matter) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> folders;
    for (const NoteText& input : texts) {
        // Each slash ends one folder path: "a/b/c.md" yields "a" and then "a/b". Going from short
        // to long puts every folder after its parent in `folders`, and so in the plan.
        for (std::size_t slash = input.path.find('/'); slash != std::string::npos;
             slash = input.path.find('/', slash + 1)) {
            std::string folder = input.path.substr(0, slash);
            if (seen.insert(folder).second) folders.push_back(std::move(folder));
        }
    }
    for (const std::string& folder : folders) {
        std::size_t slash = folder.rfind('/');
        Item item;
        // Only the last path segment becomes the visible name; the key keeps the full path, so
        // folders whose shortened names are equal stay distinct.
        item.node = empty_node(clamp_name(drop_notion_suffix(
                                   slash == std::string::npos ? folder : folder.substr(slash + 1))),
                               model::role::category);
        item.key = "dir:" + folder;
        item.folder = folder;
        if (slash != std::string::npos) item.parent = "dir:" + folder.substr(0, slash);
        plan.items.push_back(std::move(item));
    }
    for (const NoteText& input : texts)
        plan.items.push_back(note_item(plan, input, extract_front_matter));
}

}  // namespace velmar_core::transfer
