// Reads arbitrary text as a note: front matter, dates, quoting, inline tags and link conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transfer_internal.hpp"
#include "velmar_core/text.hpp"

namespace vt = velmar_core::transfer;

namespace {

// Compares two dumps that differ only on invalid UTF-8: one puts a replacement character for a bad
// byte, the other drops it. They are equal only when nothing was bad; a, 0xFF, b gives three
// characters in one and "ab" in the other.
bool valid_utf8_without_outer_space(const std::string& text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    return velmar_core::model::Json(text).dump(
               -1, ' ', false, velmar_core::model::Json::error_handler_t::replace) ==
           velmar_core::model::Json(text).dump(-1, ' ', false,
                                               velmar_core::model::Json::error_handler_t::ignore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto split = vt::split_front_matter(text)) {
        for (const auto& tag : split->front_matter.tags) (void)vt::clamp_tags({tag});
    }
    (void)vt::parse_iso(text);
    (void)velmar_core::text::percent_decode(text);
    (void)vt::join_normalize("a/b", text);

    // What the export quotes, the import reads back unchanged.
    const std::string line = text.substr(0, text.find_first_of("\r\n"));
    // The round trip is checked only for lines that unquote leaves alone.
    if (valid_utf8_without_outer_space(line) && vt::unquote(line) == line) {
        if (vt::unquote(vt::quote_if_needed(line)) != line) std::abort();
    }

    vt::Plan plan;
    plan.obsidian = true;
    plan.markdown = true;
    // The cut at 40 counts bytes and may split a UTF-8 character, so the path can be invalid text;
    // an empty first line gives "dir/.md".
    vt::build_markdown_items(plan, {{"dir/" + line.substr(0, 40) + ".md", text, 0}}, true);

    std::unordered_map<std::string, std::string> ids{{"file:dir/x.md", "local-1"},
                                                     {"123456789012345", "local-2"}};
    std::unordered_map<std::string, std::string> file_ids{{"img/a.png", "local-3"}};
    vt::NoteIndex notes;
    // The value stored here is also a key of ids, as the value in refs is a key of file_ids, so a
    // link in the input can match through both steps.
    notes.insert("dir/x.md", "file:dir/x.md");
    std::map<std::string, std::string> refs{{"img/a.png", "img/a.png"}};
    std::map<std::string, std::string> names{{"a.png", "img/a.png"}, {"img/a.png", "img/a.png"}};
    for (bool markdown : {true, false}) {
        // LinkMaps holds pointers, so the containers above must outlive both passes.
        vt::LinkMaps maps{markdown, &ids, &file_ids, &notes, &refs, &names};
        (void)vt::convert_links(text, "dir", maps);
    }
    return 0;
}
