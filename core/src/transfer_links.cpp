/*
 * Rewrites the links of one imported note so that they lead to the nodes and files of the import.
 * The work starts in convert_links, which runs up to three passes, wiki links first, then "#id"
 * references, then Markdown and HTML targets, each over the output of the one before. The passes
 * share one ConvertedNote, which gathers the counts and the keys of linked files, and one
 * LinkMaps, which they read. Notes are looked up through NoteIndex, which has to be filled by
 * insert before find can answer, and relative paths are resolved by join_normalize.
 */
#include <algorithm>

#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::transfer {

namespace {

// When no stop character occurs, find_first_of gives npos and substr keeps the whole text. With
// stops "?#", "a.md#x" becomes "a.md".
std::string_view cut_at_any(std::string_view text, std::string_view stops) {
    return text.substr(0, text.find_first_of(stops));
}

// Empty pieces are kept: "a//b" gives "a", "", "b", and an empty path gives one empty piece. The
// pieces are views into the path, so its text must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        out.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Counts equal segments from the left: "a/b/n" and "a/b/c" share 2. An empty segment stops the
// count, so an empty folder shares nothing, although segments returns one empty piece for it.
std::size_t shared_segments(std::string_view a, std::string_view b) {
    auto left = segments(a), right = segments(b);
    std::size_t n = 0;
    while (n < left.size() && n < right.size() && !left[n].empty() && left[n] == right[n]) ++n;
    return n;
}

// Goes by the text after the last dot, without regard to case: "Report.PDF" is a file, "Plan.md",
// "Plan" and "Plan." are not. This choice decides whether wiki_link searches the files or the
// notes.
bool is_file_link(std::string_view last_component) {
    std::size_t dot = last_component.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext = text::lower(last_component.substr(dot + 1));
    return !ext.empty() && ext != "md" && ext != "markdown" && ext != "txt";
}

// Tells which embedded files can be written as a Markdown image; wiki_link turns other embeds into
// ordinary links.
bool is_image_ext(std::string_view last_component) {
    std::size_t dot = last_component.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext = text::lower(last_component.substr(dot + 1));
    static constexpr std::string_view kImages[] = {"png", "jpg",  "gif",  "svg",
                                                   "bmp", "jpeg", "webp", "avif"};
    return std::find(std::begin(kImages), std::end(kImages), ext) != std::end(kImages);
}

// The words of a heading reference: "#Heading#Sub" reads "Heading > Sub", "#^block" "block".
std::string heading_words(std::string_view reference) {
    std::string out;
    std::size_t start = 0;
    // The bound includes size itself: a reference ending in "#" gives one last empty piece, and
    // substr still accepts that position. After the last piece start is size + 1, which ends the
    // loop.
    while (start <= reference.size()) {
        std::size_t end = std::min(reference.find('#', start), reference.size());
        std::string_view piece = text::trim(reference.substr(start, end - start));
        if (piece.starts_with('^')) piece = text::trim(piece.substr(1));
        if (!piece.empty()) {
            if (!out.empty()) out += " > ";
            out += piece;
        }
        start = end + 1;
    }
    return out;
}

// A label of digits and "x" only is an image size (300, 300x200), not a caption.
bool label_counts(const std::optional<std::string>& label) {
    // An empty label does not count either, because find_first_not_of finds nothing in it. The
    // caller then shows the name of the target.
    return label && label->find_first_not_of("0123456789x") != std::string::npos;
}

// Holds the folder as a view and the maps and result by reference, so all three must outlive the
// converter. Its methods return new text and report counts and used files through result_.
class Converter {
public:
    Converter(std::string_view folder, const LinkMaps& maps, ConvertedNote& result)
        : folder_(folder), maps_(maps), result_(result) {}

    // Works line by line because a code fence opens and closes on lines of its own; the fence
    // state is carried from one line to the next.
    std::string wiki_links(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        char fence = 0;
        std::size_t start = 0;
        for (bool first = true;; first = false) {
            std::size_t end = text.find('\n', start);
            std::string_view line =
                text.substr(start, end == std::string_view::npos ? end : end - start);
            // The newline goes before each line but the first, so the text ends as it did: "a\n"
            // splits into "a" and "" and comes out as "a\n".
            if (!first) out += '\n';
            wiki_line(line, fence, out);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        return out;
    }

    // Copies the text lazily: copied marks the end of what is already written out, and a stretch
    // is appended only when an id in it changes or the text ends.
    std::string id_references(std::string_view text) {
        if (text.find('#') == std::string_view::npos) return std::string(text);
        std::string out;
        out.reserve(text.size());
        std::size_t copied = 0;
        for (std::size_t i = text.find('#'); i != std::string_view::npos; i = text.find('#', i)) {
            if (i > 0 && !may_precede_reference(text[i - 1])) {
                ++i;
                continue;
            }
            std::size_t begin = i + 1, end = reference_end(text, begin);
            if (end == begin) {
                ++i;
                continue;
            }
            auto found = maps_.ids->find(std::string(text.substr(begin, end - begin)));
            // An id that is unknown, or that maps to itself, stays in the uncopied stretch and
            // reaches the output unchanged.
            if (found != maps_.ids->end() && found->second != text.substr(begin, end - begin)) {
                // The stretch runs up to begin, which lies after the "#", so the sign is kept and
                // the digits or local id alone are replaced.
                out.append(text.substr(copied, begin - copied));
                out += found->second;
                copied = end;
            }
            i = end;
        }
        out.append(text.substr(copied));
        return out;
    }

    std::string targets(std::string_view text) {
        // Text with none of these three markers is returned without a scan.
        if (text.find("](") == std::string_view::npos &&
            text.find("src=\"") == std::string_view::npos &&
            text.find("href=\"") == std::string_view::npos)
            return std::string(text);
        return scan_targets(text,
                            [this](std::string_view target) { return resolve_target(target); });
    }

private:
    // A "#" inside a word, after another "#" or after "&" starts no reference; the last case keeps
    // HTML character references such as "&#8212;" out.
    static bool may_precede_reference(char c) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return !alnum && c != '#' && c != '&' && c != '_';
    }

    // The end of a node id starting at `begin`, or `begin` when there is none.
    static std::size_t reference_end(std::string_view text, std::size_t begin) {
        if (model::is_local_id(text.substr(begin))) {
            std::size_t end = begin + model::kLocalIdPrefix.size();
            // The cast is needed because isxdigit is undefined for negative values, which the
            // bytes of non-ASCII text have where char is signed.
            while (end < text.size() &&
                   (std::isxdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            return end;
        }
        std::size_t end = begin;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::size_t digits = end - begin;
        // A number counts as an id at 15 to 20 digits. A tag such as "#2024" has 4 and gives
        // begin, which tells id_references that there is no id here.
        return digits >= 15 && digits <= 20 ? end : begin;
    }

    void wiki_line(std::string_view line, char& fence, std::string& out) {
        // find_first_not_of gives npos on a blank line, and substr would throw for it; min turns
        // that into an empty view.
        std::string_view trimmed =
            line.substr(std::min(line.size(), line.find_first_not_of(" \t\v\f\r")));
        char kind = trimmed.starts_with("```") ? '`' : trimmed.starts_with("~~~") ? '~' : 0;
        // Fence lines and what stands between them are copied untouched. A fence closes on a line
        // of its own kind, so "~~~" inside a "```" block changes nothing.
        if (kind || fence) {
            if (kind && !fence)
                fence = kind;
            else if (kind && fence == kind)
                fence = 0;
            out += line;
            return;
        }
        std::size_t start = 0;
        for (std::size_t index = 0;; ++index) {
            std::size_t tick = line.find('`', start);
            std::string_view piece =
                line.substr(start, tick == std::string_view::npos ? tick : tick - start);
            // Splitting at backticks puts inline code at odd indexes. In "a `[[b]]` [[c]]" piece 1
            // is "[[b]]" and is copied, while piece 2 is " [[c]]" and is converted. After a single
            // unpaired backtick the rest of the line counts as code.
            if (index % 2 == 0)
                wiki_piece(piece, out);
            else
                out += piece;
            if (tick == std::string_view::npos) break;
            out += '`';
            start = tick + 1;
        }
    }

    void wiki_piece(std::string_view piece, std::string& out) {
        std::size_t pos = 0;
        for (;;) {
            std::size_t open = piece.find("[[", pos);
            std::size_t close = open == std::string_view::npos ? open : piece.find("]]", open + 2);
            if (close == std::string_view::npos) {
                out += piece.substr(pos);
                return;
            }
            // The "!" must lie in the part not yet written, hence open > pos.
            bool embed = open > pos && piece[open - 1] == '!';
            // The "!" of an embed is held back here, since wiki_link writes its own one for images
            // and none for other links.
            out += piece.substr(pos, open - pos - (embed ? 1 : 0));
            std::string_view inner = piece.substr(open + 2, close - open - 2);
            pos = close + 2;
            std::string_view bare = text::trim(inner);
            // Empty brackets and text with a further "[" inside are no wiki link; they are put
            // back as they stood, with the "!" held back above.
            if (bare.empty() || inner.find('[') != std::string_view::npos) {
                out += piece.substr(open - (embed ? 1 : 0), pos - open + (embed ? 1 : 0));
                continue;
            }
            out += wiki_link(inner, embed);
        }
    }

    // Returns the text that replaces the whole link: a Markdown link when the target is found,
    // otherwise plain words. Each call raises exactly one of the counters converted and
    // unresolved.
    std::string wiki_link(std::string_view inner, bool embed) {
        std::size_t bar = inner.find('|');
        // Inside a table a vault writes the separator as "\|".
        std::size_t target_end =
            bar != std::string_view::npos && bar > 0 && inner[bar - 1] == '\\' ? bar - 1 : bar;
        const std::string_view referenced = text::trim(inner.substr(0, target_end));
        std::optional<std::string> label;
        if (bar != std::string_view::npos) label = std::string(text::trim(inner.substr(bar + 1)));
        // The heading or block part is cut off for the lookup: "Plan#Goals" searches for "Plan".
        // For "#Goals" the target is empty, and the words come from referenced instead.
        std::string_view target = text::trim(cut_at_any(referenced, "#^"));
        std::string last = base_name(target);
        bool file_link = is_file_link(last);

        std::optional<std::string> address;
        if (file_link) {
            if (auto key = find_file_by_name(target)) {
                // at throws for an unknown key, so each file key in names must also have an id in
                // file_ids.
                address = resource::placeholder_url(maps_.file_ids->at(*key));
                result_.used_files.push_back(*key);
            }
        } else if (auto key = maps_.notes->find(target, folder_)) {
            address = "#" + id_of(*key);
        }
        const bool labelled = label_counts(label);
        if (!address) {
            ++result_.unresolved;
            if (labelled) return *label;
            // A link to a heading of the note itself: its words stay in the sentence.
            return target.empty() ? heading_words(referenced) : strip_note_ext(last);
        }
        ++result_.converted;
        if (embed && file_link && is_image_ext(last))
            return "![" + (labelled ? *label : strip_note_ext(last)) + "](" + *address + ")";
        // A file shows its name with the extension, a note without its own. In "[[a.pdf|300]]" the
        // label does not count, so "a.pdf" is shown.
        std::string shown = labelled ? *label : file_link ? last : strip_note_ext(last);
        return "[" + shown + "](" + *address + ")";
    }

    // Tries the whole name, then the name relative to the note's folder, then any path ending in
    // it. The keys of names must be in lower case with "/" as separator, because the searched name
    // is brought to that form.
    std::optional<std::string> find_file_by_name(std::string_view target) const {
        std::string key(target);
        std::replace(key.begin(), key.end(), '\\', '/');
        key = text::lower(key);
        const auto& names = *maps_.names;
        if (auto found = names.find(key); found != names.end()) return found->second;
        if (auto found = names.find(text::lower(join_normalize(folder_, key)));
            found != names.end())
            return found->second;
        // The leading "/" makes the match start at a segment: "a.png" fits "img/a.png" but not
        // "data.png".
        const std::string ending = "/" + key;
        for (const auto& [name, file] : names)
            if (name.ends_with(ending)) return file;
        return std::nullopt;
    }

    // A key without a mapping is its own id.
    std::string id_of(const std::string& key) const {
        auto found = maps_.ids->find(key);
        return found == maps_.ids->end() ? key : found->second;
    }

    // The file is noted as used only when it has an id, so the keys added here can be looked up in
    // file_ids.
    std::optional<std::string> file_target(const std::string& file_key) {
        auto id = maps_.file_ids->find(file_key);
        if (id == maps_.file_ids->end()) return std::nullopt;
        result_.used_files.push_back(file_key);
        return resource::placeholder_url(id->second);
    }

    // Returns the new target, or nothing when no rule finds one.
    std::optional<std::string> resolve_target(std::string_view target) {
        // The first rule that applies decides; the ones that fall through try the notes last.
        const auto& refs = *maps_.refs;
        if (auto placeholder = resource::placeholder_id(target)) {
            if (maps_.file_ids->count(*placeholder)) return file_target(*placeholder);
        } else if (auto found = refs.find(std::string(target)); found != refs.end()) {
            return file_target(found->second);
        } else if (!maps_.markdown) {
            // Outside a Markdown import a target may carry a longer prefix than the stored path:
            // "/data/files/a.png" ends in "files/a.png" after a "/", so it means that file.
            for (const auto& [form, file] : refs) {
                if (resource::placeholder_id(form)) continue;
                if (target.size() > form.size() && target.ends_with(form) &&
                    target[target.size() - form.size() - 1] == '/')
                    return file_target(file);
            }
            return std::nullopt;
        } else if (target.find("://") == std::string_view::npos && !target.starts_with("#") &&
                   !target.starts_with("mailto:")) {
            if (auto found = refs.find(join_normalize(folder_, target)); found != refs.end())
                return file_target(found->second);
            if (auto file = file_by_bare_name(target)) return file_target(*file);
        }
        return note_target(target);
    }

    // A vault links a picture by its bare name while keeping it in a folder of attachments:
    // when the relative path finds nothing, the one imported file of that name is meant. With
    // two of that name the link stays as it is.
    std::optional<std::string> file_by_bare_name(std::string_view target) const {
        // The cut comes before the decoding, so a "%23" in the name becomes "#" and stays part of
        // it.
        std::string name = text::percent_decode(cut_at_any(target, "?#"));
        if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
        const std::string ending = "/" + name;
        std::optional<std::string> found;
        for (const auto& [form, file] : *maps_.refs) {
            if (form != name && !form.ends_with(ending)) continue;
            // One file may be listed under several forms; the search gives up only when two forms
            // lead to different files.
            if (found && *found != file) return std::nullopt;
            found = file;
        }
        return found;
    }

    std::optional<std::string> note_target(std::string_view target) {
        // Targets starting with "#" are left alone here, so the note links that wiki_link has
        // already written and counted are not counted again.
        if (!maps_.markdown || target.starts_with("#") || !is_text_note(cut_at_any(target, "?#")))
            return std::nullopt;
        auto key = maps_.notes->find(target, folder_);
        if (!key) return std::nullopt;
        ++result_.converted;
        return "#" + id_of(*key);
    }

    std::string_view folder_;
    const LinkMaps& maps_;
    ConvertedNote& result_;
};

}  // namespace

// Resolves a target against the note's folder into a path without ".", ".." or empty segments. In
// folder "a/b", "../img/x%20y.png?raw" gives "a/img/x y.png"; a leading "/" starts from the root
// of the import instead.
std::string join_normalize(std::string_view folder, std::string_view target) {
    target = cut_at_any(target, "?#");
    std::string path;
    if (target.starts_with("/"))
        path = target.substr(1);
    else if (!folder.empty())
        path = std::string(folder) + "/" + std::string(target);
    else
        path = target;
    std::vector<std::string> kept;
    // Decoding comes before the split, so an encoded "%2E%2E" or "%2F" acts like ".." or "/". The
    // string must stay alive through the loop, as the segments are views into it.
    std::string decoded = text::lossy_utf8(text::percent_decode(path));
    for (std::string_view piece : segments(decoded)) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." above the root is dropped: "../../x" in folder "a" gives "x".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.emplace_back(piece);
    }
    std::string out;
    for (const std::string& piece : kept) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

namespace {

std::string_view last_segment(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Paths are stored in lower case without a note extension, the same form find gives to its target.
void NoteIndex::insert(std::string_view note_path, std::string key) {
    std::string path = text::lower(strip_note_ext(note_path));
    std::string last(last_segment(path));
    // A path inserted again replaces its key and is not listed a second time. The last segment is
    // taken beforehand because path is moved away here.
    if (entries_.insert_or_assign(path, std::move(key)).second)
        by_last_segment_[std::move(last)].push_back(std::move(path));
}

// Looks relative to the folder first, then from the root, then for any path ending in the target.
// Web addresses, mail links and empty targets find nothing.
std::optional<std::string> NoteIndex::find(std::string_view target, std::string_view folder) const {
    std::string key = text::lower(strip_note_ext(
        text::trim(text::lossy_utf8(text::percent_decode(cut_at_any(target, "#?^"))))));
    if (key.empty() || key.find("://") != std::string::npos ||
        (key.size() > 6 && key.starts_with("mailto:")))
        return std::nullopt;
    if (auto found = entries_.find(text::lower(join_normalize(folder, key)));
        found != entries_.end())
        return found->second;
    std::string_view without_root = key;
    while (without_root.starts_with('/')) without_root.remove_prefix(1);
    if (auto found = entries_.find(std::string(without_root)); found != entries_.end())
        return found->second;

    std::string_view tail = key;
    while (tail.starts_with("./")) tail.remove_prefix(2);
    while (tail.starts_with('/')) tail.remove_prefix(1);
    const std::string ending = "/" + std::string(tail);
    const std::string lower_folder = text::lower(folder);
    // Every path equal to the key or ending in "/" + tail ends in the tail's last segment. Among
    // the closest to the folder, the first path in order wins.
    auto candidates = by_last_segment_.find(std::string(last_segment(tail)));
    if (candidates == by_last_segment_.end()) return std::nullopt;
    const std::string* best = nullptr;
    std::size_t best_shared = 0;
    for (const std::string& path : candidates->second) {
        if (path != key && !path.ends_with(ending)) continue;
        std::size_t shared = shared_segments(path, lower_folder);
        // For folder "work/2024" and target "Plan", "work/old/plan" shares one segment and beats
        // "home/plan" with none. Comparing the paths on a tie makes the result independent of
        // insertion order.
        if (!best || shared > best_shared || (shared == best_shared && path < *best)) {
            best = &path;
            best_shared = shared;
        }
    }
    if (!best) return std::nullopt;
    return entries_.at(*best);
}

ConvertedNote convert_links(std::string_view content, std::string_view folder,
                            const LinkMaps& maps) {
    ConvertedNote result;
    Converter converter(folder, maps, result);
    std::string text(content);
    // Wiki links are converted first, so the Markdown links they become also go through the next
    // two passes. Imports that are not Markdown keep "[[" as text.
    if (maps.markdown && text.find("[[") != std::string::npos) text = converter.wiki_links(text);
    text = converter.id_references(text);
    result.content = converter.targets(text);
    return result;
}

}  // namespace velmar_core::transfer
