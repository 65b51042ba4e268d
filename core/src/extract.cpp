#include "velmar_core/extract.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <unordered_map>

#include "transfer_zip.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::extract {

namespace {

using text::char_count;
using text::first_chars;
using text::next_code_point;
using text::trim;

constexpr std::array<std::string_view, 52> kTextExtensions = {
    "txt",   "md",   "markdown", "csv",     "tsv",        "log",    "json", "yaml",  "yml",
    "toml",  "ini",  "conf",     "cfg",     "env",        "sh",     "bash", "zsh",   "bat",
    "cmd",   "ps1",  "py",       "js",      "mjs",        "cjs",    "ts",   "tsx",   "jsx",
    "css",   "scss", "rs",       "go",      "java",       "kt",     "c",    "h",     "cpp",
    "hpp",   "cs",   "php",      "rb",      "lua",        "sql",    "diff", "patch", "tf",
    "swift", "pl",   "r",        "service", "properties", "gradle", "vue"};

// The reader is chosen by the last extension, lower-cased, whatever its length and for a name that
// is only an extension (".txt") too. resource::file_ext is the extension shown beside a name,
// which leaves those out, so the two stay apart.
std::string lower_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return text::lower(name.substr(dot + 1));
}

// The number of characters of a valid UTF-8 text that are control characters (tab, line feed
// and carriage return aside), and of all its characters.
struct ControlCount {
    std::size_t chars = 0;
    std::size_t controls = 0;
};

ControlCount count_controls(std::string_view text) {
    ControlCount count;
    for (std::size_t pos = 0; pos < text.size();) {
        int c = next_code_point(text, pos);
        ++count.chars;
        bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control && c != '\t' && c != '\n' && c != '\r') ++count.controls;
    }
    return count;
}

std::string from_windows_1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b == 0xA8) {
            text::append_char(out, 0x0401);
        } else if (b == 0xB8) {
            text::append_char(out, 0x0451);
        } else if (b >= 0xC0) {
            text::append_char(out, 0x0410 + (b - 0xC0));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

// The character of a reference name between "&" and ";", or false when it names none.
bool append_reference(std::string& out, std::string_view name) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    for (auto [entity, ch] : kNamed) {
        if (name == entity) {
            out.push_back(ch);
            return true;
        }
    }
    if (!name.starts_with('#')) return false;
    name.remove_prefix(1);
    unsigned radix = 10;
    if (name.starts_with('x')) {
        radix = 16;
        name.remove_prefix(1);
    }
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty()) return false;
    std::uint64_t code = 0;  // at most 8 digits fit in the reference window
    for (char ch : name) {
        unsigned digit;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<unsigned>(ch - '0');
        } else if (radix == 16 && (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') {
            digit = static_cast<unsigned>((ch | 0x20) - 'a' + 10);
        } else {
            return false;
        }
        code = code * radix + digit;
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    text::append_char(out, static_cast<int>(code));
    return true;
}

// What a tag adds to the scanner's text, by its name.
enum class TagBreak { Nothing, LineFeed, LineFeedWhenClosing, Space };

TagBreak tag_break(std::string_view name) {
    static constexpr std::string_view kLineFeed[] = {"br", "w:br", "w:cr"};
    static constexpr std::string_view kBlockEnd[] = {
        "p",     "tr",     "li",     "h1",      "h2",
        "h3",    "h4",     "h5",     "h6",      "si",
        "is",    "div",    "w:p",    "a:p",     "row",
        "title", "text:p", "text:h", "section", "table:table-row"};
    static constexpr std::string_view kSpace[] = {"c",    "td",    "th",       "option",
                                                  "w:tc", "w:tab", "text:tab", "table:table-cell"};
    for (auto n : kLineFeed)
        if (n == name) return TagBreak::LineFeed;
    for (auto n : kBlockEnd)
        if (n == name) return TagBreak::LineFeedWhenClosing;
    for (auto n : kSpace)
        if (n == name) return TagBreak::Space;
    return TagBreak::Nothing;
}

// The lower-cased name of a tag's text, or the empty text for a name too long to be one the
// scanner knows.
std::string tag_name(std::string_view tag, std::size_t longest_known = 24) {
    while (tag.starts_with('/')) tag.remove_prefix(1);
    std::size_t end = 0;
    while (end < tag.size() && end <= longest_known) {
        std::size_t pos = end;
        int c = next_code_point(tag, pos);
        if (c == '/' || text::is_white(c)) break;
        end = pos;
    }
    if (end > longest_known) return {};
    std::string name(tag.substr(0, end));
    for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return name;
}

// squash, fed piece by piece; it keeps at most `limit` characters, enough for the cut that
// follows (at most two white-space characters lead the output before its trim).
class Squasher {
public:
    explicit Squasher(std::size_t limit = SIZE_MAX) : limit_(limit) {}

    void append(std::string_view text) {
        for (std::size_t pos = 0; pos < text.size() && !full();) {
            std::size_t start = pos;
            int c = next_code_point(text, pos);
            if (c == '\r' || c == '\n') {
                if (!in_break_ && !out_.empty()) put('\n');
                in_break_ = true;
                continue;
            }
            in_break_ = false;
            if (text::is_white(c)) {
                char last = out_.empty() ? '\0' : out_.back();
                if (last != ' ' && last != '\n') put(' ');
                continue;
            }
            out_.append(text.substr(start, pos - start));
            ++chars_;
        }
    }

    bool full() const { return chars_ >= limit_; }

    std::string finish() && {
        auto trimmed = trim(out_);
        if (trimmed.size() == out_.size()) return std::move(out_);
        return std::string(trimmed);
    }

private:
    void put(char ch) {
        out_.push_back(ch);
        ++chars_;
    }

    std::string out_;
    std::size_t chars_ = 0;
    std::size_t limit_;
    bool in_break_ = false;
};

constexpr std::size_t kSquashLimit = kMaxTextChars + 2;

Extracted whole_of_squashed(std::string_view squashed) {
    squashed = first_chars(squashed, kMaxTextChars);
    Extracted result;
    result.kind = ChunkKind::None;
    for (auto& chunk : split_at_spaces(squashed))
        if (!trim(chunk).empty()) result.chunks.push_back({0, std::move(chunk)});
    return result;
}

// A ZIP archive read from memory. Every member read counts against one budget of inflated
// bytes, so a file of many small, highly compressed members stays bounded too.
class ZipArchive {
public:
    static std::unique_ptr<ZipArchive> open(std::string_view bytes) {
        // libzip reads zero bytes as an empty archive; an empty file holds no container.
        if (bytes.empty()) return nullptr;
        auto archive = transfer::Archive::open_view(bytes);
        if (!archive.ok()) return nullptr;
        return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(archive).value()));
    }

    // Member names in archive order.
    const std::vector<std::string>& names() const { return names_; }

    bool budget_spent() const { return inflated_ >= kMaxInflatedBytes; }

    // The decoded text of the member of this exact name (the first one, when names repeat), up
    // to 40 MiB and what is left of the budget; none when it is missing or cannot be read. The
    // text lives in the archive's buffer until the next read.
    std::optional<std::string_view> part(std::string_view name) {
        auto found = first_index_.find(std::string(name));
        if (found == first_index_.end() || budget_spent()) return std::nullopt;
        auto file = archive_.open_entry(found->second);
        if (!file.ok()) return std::nullopt;
        std::size_t cap = std::min(kMaxMemberBytes, kMaxInflatedBytes - inflated_);
        raw_.clear();
        while (raw_.size() < cap) {
            std::size_t want = std::min(cap - raw_.size(), kBlockBytes);
            auto got = file->read(block_.get(), want);
            if (!got.ok()) return std::nullopt;
            if (*got == 0) break;
            raw_.append(block_.get(), *got);
            inflated_ += *got;
        }
        std::string_view text(raw_);
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (text::is_valid_utf8(text)) return text;
        decoded_ = decode(raw_);
        return std::string_view(decoded_);
    }

private:
    explicit ZipArchive(transfer::Archive archive) : archive_(std::move(archive)) {
        const std::uint64_t count = archive_.entry_count();
        for (std::uint64_t i = 0; i < count; ++i) {
            auto name = archive_.name(i);
            if (!name.ok()) continue;
            names_.push_back(std::move(name).value());
            first_index_.emplace(names_.back(), i);
        }
    }

    static constexpr std::size_t kBlockBytes = 1 << 20;

    transfer::Archive archive_;
    std::unique_ptr<char[]> block_{new char[kBlockBytes]};
    std::string raw_;
    std::string decoded_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint64_t> first_index_;
    std::size_t inflated_ = 0;
};

// The slide number of "ppt/slides/slide<n>.xml"; 0 when <n> is not an unsigned 32-bit number.
std::uint32_t slide_number(std::string_view digits) {
    return text::parse_decimal<std::uint32_t>(digits).value_or(0);
}

std::vector<std::string> office_members(std::string_view ext,
                                        const std::vector<std::string>& names) {
    std::vector<std::string> members;
    if (ext == "docx") {
        members.emplace_back("word/document.xml");
        for (const auto& name : names)
            if (name.starts_with("word/header") || name.starts_with("word/footer"))
                members.push_back(name);
        members.emplace_back("word/footnotes.xml");
    } else if (ext == "xlsx") {
        members.emplace_back("xl/sharedStrings.xml");
        for (const auto& name : names)
            if (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml"))
                members.push_back(name);
    } else if (ext == "pptx") {
        constexpr std::string_view kPrefix = "ppt/slides/slide";
        constexpr std::string_view kSuffix = ".xml";
        std::vector<std::pair<std::uint32_t, std::string>> slides;
        for (const auto& name : names) {
            if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
                !name.ends_with(kSuffix))
                continue;
            std::string_view middle(name);
            middle = middle.substr(kPrefix.size(), middle.size() - kPrefix.size() - kSuffix.size());
            slides.emplace_back(slide_number(middle), name);
        }
        std::stable_sort(slides.begin(), slides.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& slide : slides) members.push_back(std::move(slide.second));
    } else if (ext == "odt" || ext == "ods" || ext == "odp") {
        members.emplace_back("content.xml");
    }
    return members;
}

// The element that holds an Office Open XML part's text; everything else there (drawing
// offsets, field codes, sizes, a worksheet's values) is markup data. Empty: every element's
// content is text.
std::string_view text_element_of(std::string_view member) {
    if (member.starts_with("word/")) return "w:t";
    if (member.starts_with("ppt/")) return "a:t";
    if (member == "xl/sharedStrings.xml") return "t";
    if (member.starts_with("xl/worksheets/")) return "is";  // a cell's inline string
    return {};
}

std::optional<Extracted> extract_unguarded(std::string_view name, std::string_view bytes) {
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    auto source = source_of(name);
    if (!source) return std::nullopt;
    switch (*source) {
        case Source::Text:
            return by_lines(bytes);
        case Source::Markup:
        case Source::Fb2:
            return whole(markup_text(decode(bytes)));
        case Source::Office:
            return office(lower_extension(name), bytes);
        case Source::Epub:
            return epub(bytes);
        case Source::Pdf:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view kind_name(ChunkKind kind) {
    switch (kind) {
        case ChunkKind::Line:
            return "line";
        case ChunkKind::Page:
            return "page";
        case ChunkKind::None:
            return "none";
    }
    return "none";
}

std::optional<Source> source_of(std::string_view name) {
    if (name.rfind('.') == std::string_view::npos) return std::nullopt;
    std::string ext = lower_extension(name);
    if (ext == "pdf") return Source::Pdf;
    if (ext == "htm" || ext == "html" || ext == "xml" || ext == "svg" || ext == "plist")
        return Source::Markup;
    if (ext == "fb2") return Source::Fb2;
    if (ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" || ext == "ods" ||
        ext == "odp")
        return Source::Office;
    if (ext == "epub") return Source::Epub;
    if (std::find(kTextExtensions.begin(), kTextExtensions.end(), ext) != kTextExtensions.end())
        return Source::Text;
    return std::nullopt;
}

std::optional<Extracted> extract(std::string_view name, std::string_view bytes) {
    try {
        return extract_unguarded(name, bytes);
    } catch (const std::exception&) {
        // Out of memory on a hostile file: that file gives nothing, the caller goes on.
        return std::nullopt;
    }
}

Extracted from_pages(const std::vector<std::string>& pages) {
    Extracted result;
    result.kind = ChunkKind::Page;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (auto& chunk : split_at_spaces(squash(pages[i])))
            if (!trim(chunk).empty())
                result.chunks.push_back({static_cast<std::int64_t>(i + 1), std::move(chunk)});
    }
    return result;
}

std::string decode(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    if (bytes.size() >= 4) {
        auto prefix = bytes.substr(0, bytes.size() - 3);
        if (text::is_valid_utf8(prefix)) {
            auto count = count_controls(prefix);
            if (count.chars >= 1 && 50 * count.controls < count.chars) return std::string(prefix);
        }
    }
    return from_windows_1251(bytes);
}

void push_decoded(std::string& out, std::string_view piece) {
    constexpr std::size_t kReferenceWindow = 10;
    std::size_t pos = 0;
    while (pos < piece.size()) {
        auto amp = piece.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(piece.substr(pos, amp - pos));
        auto semi = piece.substr(amp + 1, kReferenceWindow).find(';');
        if (semi == std::string_view::npos) {
            out.push_back('&');
            pos = amp + 1;
            continue;
        }
        if (!append_reference(out, piece.substr(amp + 1, semi)))
            out.append(piece.substr(amp, semi + 2));
        pos = amp + semi + 2;
    }
    if (pos < piece.size()) out.append(piece.substr(pos));
}

namespace {

// Elements whose content is never text: code, styles and embedded pictures (FB2's base64
// <binary>, ODF's <office:binary-data>).
bool is_skipped_element(std::string_view name) {
    return name == "style" || name == "script" || name == "binary" || name == "office:binary-data";
}

// Office parts name their elements by namespace; the prefix is whatever the document binds.
// Elements of the namespaces the reader knows are named by their usual prefix ("w:t", ODF's
// "text:p", SpreadsheetML's bare "t"), so the tables above serve every document.
struct KnownNamespace {
    std::string_view uri;
    std::string_view prefix;
};

constexpr KnownNamespace kOfficeNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", ""},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", ""},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
};

// Stand for a namespace the reader does not know (no name in the tables starts with it), and
// for none (xmlns="").
constexpr std::string_view kForeign = "\x01";
constexpr std::string_view kNoNamespace = "\x02";

class NamespaceScope {
public:
    // The element's name by its namespace. An opening tag's own declarations count for it; a
    // closing tag ends the scope of the element it closes. A prefix the document never binds is
    // taken as written, as documents without declarations are read.
    std::string element_name(std::string_view tag, bool closing, bool self_closing) {
        // Declarations and processing instructions open no element.
        if (tag.starts_with('?') || tag.starts_with('!')) return tag_name(tag);
        if (!closing) open(tag);
        std::string name = tag_name(tag, SIZE_MAX);
        const std::size_t colon = name.find(':');
        const std::size_t local = colon == std::string::npos ? 0 : colon + 1;
        const std::string_view prefix(name.data(), local == 0 ? 0 : colon);
        // Most documents bind the usual prefixes: the name stays as it is.
        if (auto bound = lookup(prefix); bound && *bound != prefix) {
            if (bound->empty())
                name.erase(0, local);  // x:t, SpreadsheetML's t
            else if (local == 0)
                name.insert(0, std::string(*bound) + ":");  // t in WordprocessingML, w:t
            else
                name.replace(0, colon, *bound);  // ns0:t, w:t
        }
        if (closing || self_closing) close();
        return name;
    }

private:
    // The usual prefix the element's prefix stands for; none when it is not bound.
    std::optional<std::string_view> lookup(std::string_view prefix) const {
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
            if (it->first == prefix) {
                if (it->second == kNoNamespace) return std::nullopt;
                return std::string_view(it->second);
            }
        return std::nullopt;
    }

    void open(std::string_view tag) {
        marks_.push_back(bindings_.size());
        for (std::size_t at = tag.find("xmlns"); at != std::string_view::npos;
             at = tag.find("xmlns", at)) {
            std::size_t pos = at + 5;
            const bool attribute =
                at > 0 && text::is_white(static_cast<unsigned char>(tag[at - 1]));
            at = pos;
            if (!attribute) continue;
            std::string prefix;
            if (pos < tag.size() && tag[pos] == ':') {
                std::size_t end = tag.find_first_of("= \t\r\n", pos + 1);
                if (end == std::string_view::npos) break;
                prefix = text::lower(tag.substr(pos + 1, end - pos - 1));
                pos = end;
            }
            while (pos < tag.size() && text::is_white(static_cast<unsigned char>(tag[pos]))) ++pos;
            if (pos >= tag.size() || tag[pos] != '=') continue;
            ++pos;
            while (pos < tag.size() && text::is_white(static_cast<unsigned char>(tag[pos]))) ++pos;
            if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
            auto end = tag.find(tag[pos], pos + 1);
            if (end == std::string_view::npos) break;
            bindings_.emplace_back(std::move(prefix),
                                   usual_prefix(tag.substr(pos + 1, end - pos - 1)));
            at = end;
        }
    }

    void close() {
        if (marks_.empty()) return;
        bindings_.resize(marks_.back());
        marks_.pop_back();
    }

    static std::string usual_prefix(std::string_view uri) {
        if (uri.empty()) return std::string(kNoNamespace);
        for (const auto& known : kOfficeNamespaces)
            if (known.uri == uri) return std::string(known.prefix);
        return std::string(kForeign);
    }

    std::vector<std::pair<std::string, std::string>> bindings_;
    std::vector<std::size_t> marks_;
};

std::string scan_markup(std::string_view text, std::string_view text_element, bool read_cdata,
                        NamespaceScope* names = nullptr) {
    std::string out;
    out.reserve(text.size() / 2);
    std::string skipping;  // the name of the element whose content is being dropped
    bool in_text = text_element.empty();
    // From here on no "-->" follows; remembered so that many unclosed comments stay linear.
    std::size_t no_comment_end_from = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto lt = text.find('<', pos);
        auto before =
            text.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos);
        if (skipping.empty() && in_text) push_decoded(out, before);
        if (lt == std::string_view::npos) break;
        constexpr std::string_view kCdata = "<![CDATA[";
        if (read_cdata && text.substr(lt).starts_with(kCdata)) {
            // Its content is text up to "]]>", not a tag up to the first ">"; feeds carry HTML
            // there, whose tags are dropped in one more scan that reads no CDATA marks.
            auto close = text.find("]]>", lt + kCdata.size());
            auto content = text.substr(lt + kCdata.size(), close == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : close - lt - kCdata.size());
            if (skipping.empty() && in_text) out += scan_markup(content, {}, false);
            pos = close == std::string_view::npos ? text.size() : close + 3;
            continue;
        }
        auto gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) {
            if (skipping.empty() && in_text) push_decoded(out, text.substr(lt));
            break;
        }
        auto tag = text.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        if (tag.starts_with("!--")) {
            auto close = lt >= no_comment_end_from ? std::string_view::npos : text.find("-->", lt);
            if (close == std::string_view::npos) {
                no_comment_end_from = std::min(no_comment_end_from, lt);
            } else {
                pos = close + 3;
            }
            continue;
        }
        bool closing = tag.starts_with('/');
        std::string name =
            names ? names->element_name(tag, closing, tag.ends_with('/')) : tag_name(tag);
        if (!skipping.empty()) {
            if (closing && name == skipping) skipping.clear();
            continue;
        }
        if (!closing && is_skipped_element(name) && !tag.ends_with('/')) {
            skipping = name;
            continue;
        }
        if (!text_element.empty() && name == text_element)
            in_text = !closing && !tag.ends_with('/');
        switch (tag_break(name)) {
            case TagBreak::LineFeed:
                out.push_back('\n');
                break;
            case TagBreak::LineFeedWhenClosing:
                if (closing) out.push_back('\n');
                break;
            case TagBreak::Space:
                out.push_back(' ');
                break;
            case TagBreak::Nothing:
                break;
        }
    }
    return out;
}

}  // namespace

std::string markup_text(std::string_view text, std::string_view text_element) {
    return scan_markup(text, text_element, true);
}

std::string squash(std::string_view text) {
    Squasher squasher;
    squasher.append(text);
    return std::move(squasher).finish();
}

std::vector<std::string> split_at_spaces(std::string_view text) {
    std::vector<std::string> chunks;
    std::size_t start = 0;
    while (start < text.size()) {
        auto rest = text.substr(start);
        std::size_t end = first_chars(rest, kChunkChars).size();
        if (end < rest.size()) {
            auto cut = rest.substr(0, end).find_last_of(" \n");
            if (cut != std::string_view::npos && char_count(rest.substr(0, cut)) > kChunkChars / 2)
                end = cut;
        }
        chunks.emplace_back(trim(rest.substr(0, end)));
        start += end;
    }
    return chunks;
}

Extracted whole(std::string_view text) {
    Squasher squasher(kSquashLimit);
    squasher.append(text);
    return whole_of_squashed(std::move(squasher).finish());
}

Extracted by_lines(std::string_view bytes) {
    const std::string text = decode(bytes);
    Extracted result;
    result.kind = ChunkKind::Line;
    std::string chunk;
    std::size_t chunk_chars = 0;
    std::int64_t chunk_loc = 0;
    auto close_chunk = [&] {
        if (!trim(chunk).empty()) result.chunks.push_back({chunk_loc, std::move(chunk)});
        chunk.clear();
        chunk_chars = 0;
    };
    std::size_t total_chars = 0;
    std::int64_t line_number = 0;
    std::string_view rest(text);
    while (!rest.empty() && total_chars <= kMaxTextChars) {
        auto feed = rest.find('\n');
        auto line = rest.substr(0, feed);
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ++line_number;
        line = first_chars(line, kMaxLineChars);
        std::size_t line_chars = char_count(line);
        if (!chunk.empty() && chunk_chars + line_chars >= kChunkChars) close_chunk();
        if (chunk.empty()) chunk_loc = line_number;
        chunk.append(line);
        chunk.push_back('\n');
        chunk_chars += line_chars + 1;
        total_chars += line_chars + 1;
    }
    close_chunk();
    return result;
}

std::optional<Extracted> office(std::string_view ext, std::string_view bytes) {
    auto zip = ZipArchive::open(bytes);
    if (!zip) return std::nullopt;
    // The members of a password-protected OpenDocument file are encrypted: they would read as
    // junk. It holds no text this reader can see.
    if (ext.starts_with("od")) {
        auto manifest = zip->part("META-INF/manifest.xml");
        if (manifest && manifest->find("encryption-data") != std::string_view::npos)
            return Extracted{};
    }
    Squasher text(kSquashLimit);
    for (const auto& member : office_members(ext, zip->names())) {
        // A spent budget ends the document as its text limit would: what was read stays.
        if (text.full() || zip->budget_spent()) break;
        auto content = zip->part(member);
        if (!content) continue;
        // Most worksheets hold no inline string, and a scan of their every cell costs.
        if (member.starts_with("xl/worksheets/") &&
            content->find("<is") == std::string_view::npos &&
            content->find(":is") == std::string_view::npos)
            continue;
        NamespaceScope names;
        text.append(scan_markup(*content, text_element_of(member), true, &names));
        text.append("\n");
    }
    return whole_of_squashed(std::move(text).finish());
}

std::optional<Extracted> epub(std::string_view bytes) {
    auto zip = ZipArchive::open(bytes);
    if (!zip) return std::nullopt;
    std::vector<std::string> chapters;
    for (const auto& name : zip->names()) {
        auto ext = lower_extension(name);
        if (ext == "htm" || ext == "html" || ext == "xhtml") chapters.push_back(name);
    }
    std::sort(chapters.begin(), chapters.end());
    Squasher text(kSquashLimit);
    std::size_t raw_chars = 0;
    for (const auto& chapter : chapters) {
        if (raw_chars > kMaxTextChars || zip->budget_spent()) break;
        auto content = zip->part(chapter);
        if (!content) continue;
        std::string chapter_text = markup_text(*content);
        raw_chars += char_count(chapter_text) + 1;
        text.append(chapter_text);
        text.append("\n");
    }
    return whole_of_squashed(std::move(text).finish());
}

}  // namespace velmar_core::extract
