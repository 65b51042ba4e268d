/*
 * Turns what a node records about a file into titles, disk names, MIME types and addresses, and
 * resolves addresses met in text back to file ids. stored_name picks the path under which a file
 * is kept; public_url appends it to a base and a user id, and FileIndex keys its map by that same
 * "user/stored" pair, so lookup can reverse the link. For types, effective_mime builds on
 * guess_mime, and accepts compares with the spellings those two produce. Apart from FileIndex,
 * which must be filled by add before lookup finds anything, the functions keep no state between
 * calls.
 */
#include "velmar_core/resource.hpp"

#include <array>

#include "velmar_core/text.hpp"

namespace velmar_core::resource {

using model::Json;
using model::Node;
using text::ascii_lower;
using text::char_count;
using text::first_chars;
using text::trim;

namespace {

// Doubles as the "type unknown" answer: guess_mime returns it when the extension tells nothing,
// and effective_mime and accepts test for it.
constexpr std::string_view kOctetStream = "application/octet-stream";

// One character at `i`, read by the shared decoder; `cp` is negative for an ill-formed sequence,
// which is never white space.
struct Decoded {
    int cp;
    // The scanning loops step forward by this length, so it must be at least 1 even for an
    // ill-formed byte, or they would not end.
    std::size_t len;
};

Decoded decode(std::string_view s, std::size_t i) {
    std::size_t next = i;
    const int cp = text::next_code_point(s, next);
    return {cp, next - i};
}

// The type extension: after the last ".", lower-cased; none without a dot.
std::optional<std::string> type_ext(std::string_view name) {
    // Unlike file_ext, a leading dot counts here: ".bat" gives "bat". A name ending in a dot gives
    // an empty string, not nullopt.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

// The explicit direction marks, embeddings, overrides and isolates: inside a name they reorder
// what is shown ("Счёт\u202Efdp.jar" shows as "Счётraj.pdf").
bool is_bidi_control(int c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Characters that end an address in urls_at: quotes around an attribute value and the angle
// brackets of tags and autolinks.
bool is_delimiter_quote(int c) { return c == '"' || c == '\'' || c == '<' || c == '>'; }

// Returns a view into the node's own metadata, valid only while the node lives unchanged. Missing
// metadata, a missing key and a value that is not a string all give an empty view.
std::string_view meta_string(const Node& node, const char* key) {
    if (!node.metadata || !node.metadata->is_object()) return {};
    auto it = node.metadata->find(key);
    if (it == node.metadata->end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

}  // namespace

std::string without_bidi_controls(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const Decoded d = decode(name, i);
        // An ill-formed byte has a negative code, so it is no control and is copied through
        // unchanged.
        if (!is_bidi_control(d.cp)) out.append(name.substr(i, d.len));
        i += d.len;
    }
    return out;
}

// Prefers a longer form of the name when the node holds one: with name "Report" and content
// "Report 2024.pdf" the title is the latter. The views point into the node, and the copy is made
// only on return.
std::string file_title(const Node& node) {
    const std::string& name = node.name;
    std::string_view choice = name;
    std::size_t choice_chars = char_count(choice);
    const std::string_view candidates[] = {
        trim(node.content ? std::string_view(*node.content) : std::string_view()),
        trim(meta_string(node, "original_path")),
    };
    for (std::string_view candidate : candidates) {
        // The content can also be a storage path, as stored_name shows, so a candidate counts only
        // when it begins with the whole name. An empty name lets every candidate through.
        if (!candidate.starts_with(name)) continue;
        const std::size_t chars = char_count(candidate);
        // Strictly longer, so on equal length the name, then the earlier candidate, stays.
        if (chars > choice_chars) choice = candidate, choice_chars = chars;
    }
    return without_bidi_controls(choice);
}

// Keeps the letter case, unlike type_ext. An empty result covers no dot, a trailing dot, and text
// after the dot that is too long or holds white space, as in "v1. final".
std::string file_ext(std::string_view name) {
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden file such as ".profile", not an extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    // Counted in bytes: eight Latin letters fit, but five Cyrillic ones take 10 bytes and are
    // refused.
    if (ext.size() > 8) return {};
    for (std::size_t i = 0; i < ext.size();) {
        const Decoded d = decode(ext, i);
        if (text::is_white(d.cp)) return {};
        i += d.len;
    }
    return std::string(ext);
}

// The limit is in bytes, and the cut falls between characters. "Счёт" takes 2 bytes a letter, so a
// limit of 5 keeps "Сч", 4 bytes, because the third letter would end at 6.
std::string clip_name(std::string_view name, std::size_t limit) {
    std::size_t end = 0;
    while (end < name.size()) {
        const std::size_t next = end + decode(name, end).len;
        if (next > limit) break;
        end = next;
    }
    return std::string(name.substr(0, end));
}

// Replaces the characters first, then trims, strips leading dots and shortens. "../a:b" becomes
// ".._a_b" and ends as "_a_b", so neither a path step nor a hidden name is left.
std::string safe_filename(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const Decoded d = decode(name, i);
        // A negative code wraps to a huge unsigned value that passes the range checks below, which
        // is why the sign is tested on d.cp itself.
        const char32_t c = d.cp;
        // A byte that is not UTF-8 cannot be part of a file name on every disk.
        if (d.cp < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == ':')
            replaced += '_';
        // A bidirectional control is dropped: the name would show in another order than it is.
        else if (!is_bidi_control(d.cp))
            replaced.append(name.substr(i, d.len));
        i += d.len;
    }
    std::string_view rest = trim(replaced);
    while (rest.starts_with('.')) rest.remove_prefix(1);
    // Reached by a blank name and by one made of dots alone, so the caller never gets an empty
    // name.
    if (rest.empty()) return "file";
    return std::string(first_chars(rest, 120));
}

// The first source that applies wins: transformed_path in the metadata, then a non-empty
// content_compiled, then a non-empty content. Both public_url and FileIndex::add call this, so a
// changed order moves the addresses and the index keys together.
std::optional<std::string> stored_name(const Node& node) {
    if (node.metadata && node.metadata->is_object()) {
        auto it = node.metadata->find("transformed_path");
        if (it != node.metadata->end() && it->is_string()) return it->get<std::string>();
    }
    if (node.content_compiled && !node.content_compiled->empty()) return *node.content_compiled;
    if (node.content && !node.content->empty()) return *node.content;
    return std::nullopt;
}

// Judges by the name alone. The view returned points to static text, so it may outlive the name.
std::string_view guess_mime(std::string_view name) {
    struct Entry {
        std::string_view ext;
        std::string_view mime;
    };
    // Extensions must be lower case, since the lookup lowers the name's extension and compares
    // exactly. Each type here except text/markdown also stands in kAllowed of accepts; keep the
    // spellings equal when adding one.
    static constexpr Entry kTable[] = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"avi", "video/x-msvideo"},
        {"mov", "video/quicktime"},
        {"wmv", "video/x-ms-wmv"},
        {"flv", "video/x-flv"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"flac", "audio/flac"},
        {"aac", "audio/aac"},
        {"m4a", "audio/aac"},
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"csv", "text/csv"},
        {"md", "text/markdown"},
        {"json", "application/json"},
        {"yaml", "application/yaml"},
        {"yml", "application/yaml"},
        {"epub", "application/epub+zip"},
        {"fb2", "application/x-fictionbook+xml"},
        {"zip", "application/zip"},
        {"rar", "application/x-rar-compressed"},
        {"tar", "application/x-tar"},
        {"gz", "application/gzip"},
        {"tgz", "application/gzip"},
        {"bz2", "application/x-bzip2"},
    };
    // Only short extensions occur; a long one is not worth lower-casing.
    const auto dot = name.rfind('.');
    // The longest extensions in the table have 4 letters, such as "docx"; a longer entry would
    // never match unless this bound grows with it.
    if (dot == std::string_view::npos || name.size() - dot - 1 > 4) return kOctetStream;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    for (const Entry& e : kTable)
        if (e.ext == ext) return e.mime;
    return kOctetStream;
}

// The extension beats the given type: "a.mp3" given as "audio/x-wav" is still "audio/mpeg". The
// given type counts only when the name tells nothing, so "voice" with " Audio/X-WAV " gives
// "audio/wav".
std::string effective_mime(std::string_view name, std::string_view given) {
    const std::string_view guess = guess_mime(name);
    if (guess != kOctetStream) return std::string(guess);
    const std::string_view trimmed = trim(given);
    if (trimmed.empty()) return std::string(kOctetStream);
    std::string lower = ascii_lower(trimmed);
    struct Alias {
        std::string_view from;
        std::string_view to;
    };
    // Maps other spellings to the one accepts knows. The left side must be lower case and the
    // right side must match kAllowed to the letter.
    static constexpr Alias kAliases[] = {
        {"audio/mp3", "audio/mpeg"},
        {"audio/x-mpeg", "audio/mpeg"},
        {"audio/x-wav", "audio/wav"},
        {"audio/wave", "audio/wav"},
        {"audio/vnd.wave", "audio/wav"},
        {"image/jpg", "image/jpeg"},
        {"image/pjpeg", "image/jpeg"},
        {"image/x-icon", "image/vnd.microsoft.icon"},
        {"text/x-csv", "text/csv"},
        {"application/csv", "text/csv"},
        {"text/yaml", "application/yaml"},
        {"text/x-yaml", "application/yaml"},
        {"application/x-yaml", "application/yaml"},
        {"application/x-zip", "application/zip"},
        {"application/x-zip-compressed", "application/zip"},
        {"application/x-gzip", "application/gzip"},
        {"application/x-gtar", "application/gzip"},
        {"application/x-fb2", "application/x-fictionbook+xml"},
        {"application/fb2+xml", "application/x-fictionbook+xml"},
    };
    for (const Alias& a : kAliases)
        if (a.from == lower) return std::string(a.to);
    // A type with no alias passes through lower-cased; whether it is allowed is for accepts to
    // decide.
    return lower;
}

// Compares exactly, so the type should come in the form effective_mime returns. An upper-case or
// alias spelling is refused.
bool accepts(std::string_view name, std::string_view mime) {
    // "audio/webm" has no extension in guess_mime, where "webm" means video, so effective_mime
    // yields it only from a given type.
    static constexpr std::string_view kAllowed[] = {
        "image/png",
        "image/jpeg",
        "image/gif",
        "image/bmp",
        "image/webp",
        "image/avif",
        "image/svg+xml",
        "image/vnd.microsoft.icon",
        "video/mp4",
        "video/x-msvideo",
        "video/quicktime",
        "video/x-ms-wmv",
        "video/x-flv",
        "video/x-matroska",
        "video/webm",
        "audio/mpeg",
        "audio/wav",
        "audio/ogg",
        "audio/flac",
        "audio/aac",
        "audio/webm",
        "application/pdf",
        "application/msword",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/vnd.ms-excel",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.ms-powerpoint",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
        "text/plain",
        "text/csv",
        "application/json",
        "application/yaml",
        "application/epub+zip",
        "application/x-fictionbook+xml",
        "application/zip",
        "application/x-rar-compressed",
        "application/x-tar",
        "application/gzip",
        "application/x-bzip2",
    };
    // Pins the length, so adding or dropping a type does not compile until the number is changed
    // on purpose.
    static_assert(std::size(kAllowed) == 39);
    for (std::string_view allowed : kAllowed)
        if (allowed == mime) return true;
    if (mime != kOctetStream) return false;
    // Batch scripts are missing from guess_mime, so without a given type they arrive as the
    // unknown type; they are the one case where that type is accepted.
    const auto ext = type_ext(name);
    return ext && (*ext == "bat" || *ext == "cmd");
}

// Lists other types for the same extension, in order; the spans point to static arrays and stay
// valid. For fb2, yaml, json and epub, running one through effective_mime with the name would undo
// the choice, since the extension wins there.
std::span<const std::string_view> mime_fallbacks(std::string_view name) {
    static constexpr std::string_view kFb2[] = {"text/xml", "application/xml",
                                                "application/fb2+xml", "application/x-fb2"};
    static constexpr std::string_view kYaml[] = {"application/x-yaml", "text/yaml", "text/x-yaml",
                                                 "text/plain"};
    static constexpr std::string_view kJson[] = {"text/plain"};
    static constexpr std::string_view kEpub[] = {"application/epub", "application/octet-stream"};
    static constexpr std::string_view kBat[] = {"text/plain", "application/x-msdos-program",
                                                "application/x-bat"};
    const auto ext = type_ext(name);
    if (!ext) return {};
    if (*ext == "fb2") return kFb2;
    if (*ext == "yaml" || *ext == "yml") return kYaml;
    if (*ext == "json") return kJson;
    if (*ext == "epub") return kEpub;
    if (*ext == "bat" || *ext == "cmd") return kBat;
    return {};
}

// Works on the wording alone, ignoring ASCII case: either phrase anywhere in the text counts as a
// refusal.
bool is_type_refusal(std::string_view error_text) {
    const std::string lower = ascii_lower(error_text);
    return lower.find("not supported") != std::string::npos ||
           lower.find("unsupported") != std::string::npos;
}

// The inverse of placeholder_id. The id goes in unescaped, so one holding "?" or "#" would come
// back cut short.
std::string placeholder_url(std::string_view id) {
    std::string out(PLACEHOLDER_PREFIX);
    out += id;
    return out;
}

std::optional<std::string> placeholder_id(std::string_view text) {
    // The size test also refuses the bare prefix, which carries no id.
    if (text.size() <= PLACEHOLDER_PREFIX.size() || !text.starts_with(PLACEHOLDER_PREFIX))
        return std::nullopt;
    std::string_view id = text.substr(PLACEHOLDER_PREFIX.size());
    // Without a "?" or "#" the search gives npos and the whole id stays; with "42?w=100" after the
    // prefix the id is "42".
    id = id.substr(0, id.find_first_of("?#"));
    // The prefix followed at once by "?" passes the size test but leaves nothing here.
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

std::optional<std::string> public_url(std::string_view base, const Node& node) {
    if (node.user_id.empty()) return std::nullopt;
    auto stored = stored_name(node);
    if (!stored) return std::nullopt;
    std::string out(base);
    out += node.user_id;
    out += '/';
    out += *stored;
    return out;
}

std::optional<std::string> normalize_base(std::string_view text) {
    std::string_view t = trim(text);
    std::size_t scheme_len;
    if (t.starts_with("http://"))
        scheme_len = 7;
    else if (t.starts_with("https://"))
        scheme_len = 8;
    else
        return std::nullopt;
    for (std::size_t i = 0; i < t.size();) {
        const Decoded d = decode(t, i);
        if (text::is_white(d.cp)) return std::nullopt;
        i += d.len;
    }
    if (t.size() <= 8) return std::nullopt;
    while (t.ends_with('/')) t.remove_suffix(1);
    // Nothing but slashes after the scheme would leave a base that is no address at all.
    if (t.size() < scheme_len) return std::nullopt;
    std::string out(t);
    out += '/';
    return out;
}

std::vector<std::string> storage_candidates(std::string_view server_address) {
    std::string_view addr = trim(server_address);
    while (addr.ends_with('/')) addr.remove_suffix(1);
    const auto sep = addr.find("://");
    if (sep == std::string_view::npos) return {};
    const std::string_view scheme = addr.substr(0, sep);
    std::string_view authority = addr.substr(sep + 3);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    // Only a last colon followed by nothing but digits starts a port. "[::1]" therefore stays
    // whole, since "1]" is not a number, while "[::1]:80" loses its ":80".
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos &&
        authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos)
        host = authority.substr(0, colon);
    const std::string_view other = scheme == "https" ? "http" : "https";

    std::vector<std::string> out;
    // Skips repeats: a server already on port 9000 makes the first two candidates equal, and only
    // two remain.
    auto push = [&out](std::string candidate) {
        for (const auto& have : out)
            if (have == candidate) return;
        out.push_back(std::move(candidate));
    };
    push(std::string(scheme) + "://" + std::string(authority) + "/velmar/");
    push(std::string(scheme) + "://" + std::string(host) + ":9000/velmar/");
    push(std::string(other) + "://" + std::string(host) + ":9000/velmar/");
    return out;
}

std::vector<FoundUrl> urls_at(std::string_view text) {
    std::vector<FoundUrl> out;
    std::size_t pos = 0;
    while ((pos = text.find("http", pos)) != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
            pos += 4;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size()) {
            const Decoded d = decode(text, end);
            if (text::is_white(d.cp) || is_delimiter_quote(d.cp) || d.cp == ')' || d.cp == ']')
                break;
            end += d.len;
        }
        out.push_back({pos, std::string(text.substr(pos, end - pos))});
        // Resumes after the address, so an "http" inside it is not reported again.
        pos = end;
    }
    return out;
}

std::vector<std::string> urls_in(std::string_view text) {
    std::vector<std::string> out;
    // The loop keeps the temporary list alive, so its strings can be moved out. Order and
    // duplicates are kept.
    for (auto& found : urls_at(text)) out.push_back(std::move(found.url));
    return out;
}

void FileIndex::add(const Node& file) {
    // Recorded before the path checks, so a placeholder address resolves even for a file that has
    // no storage path yet.
    ids.insert(file.id);
    if (file.user_id.empty()) return;
    // When two files share a path, the one added last takes it.
    if (auto stored = stored_name(file)) by_path[file.user_id + "/" + *stored] = file.id;
}

std::optional<std::string> FileIndex::lookup(std::string_view address) const {
    if (auto id = placeholder_id(address)) {
        if (ids.contains(*id)) return id;
        return std::nullopt;
    }
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::array<std::string_view, 2> last{};  // the last two non-empty pieces
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        // Empty pieces from doubled or trailing slashes are skipped, so they neither count nor
        // push a real piece out.
        if (slash > start) {
            last[0] = last[1];
            last[1] = path.substr(start, slash - start);
            ++pieces;
        }
        start = slash + 1;
    }
    if (pieces < 2) return std::nullopt;
    std::string key(last[0]);
    key += '/';
    key += last[1];
    auto it = by_path.find(key);
    if (it == by_path.end()) return std::nullopt;
    return it->second;
}

}  // namespace velmar_core::resource
