/*
 * Converts between stored nodes and files on disk: names into file names, timestamps into ISO text
 * and back, note fields into front matter, and link targets into relative paths. An attached
 * file's name runs through base_name, file_safe and unique_name, in that order; front_matter_for
 * relies on quote_if_needed and iso, and rewrite_targets supplies the lookup for scan_targets. The
 * set of taken names belongs to the caller and has to be the same one for all names that must not
 * clash. Dates are handled in UTC with plain integer arithmetic.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "transfer_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::transfer {

using error::Error;

Error io(const std::error_code& code) { return Error::transfer(code.message()); }

// Takes the value as an argument because errno itself can be changed by any later library call.
Error io_errno(int errno_value) { return Error::transfer(std::strerror(errno_value)); }

Error zerr(std::string_view library_text) {
    return Error::transfer("zip: " + std::string(library_text));
}

Error not_regular_file(const std::filesystem::path& path) {
    // Appended, not joined with +: g++ 12 warns falsely on `string&& + const char*` here.
    std::string text(kNotRegularFile);
    text.append(": ").append(path.string());
    return Error::message(std::move(text));
}

namespace {

// Covers the characters Windows refuses in file names, the slash, and the control characters 0 to
// 31 and 127 to 159.
bool unsafe_in_file_name(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return c < 32 || (c >= 127 && c <= 159);
    }
}

std::string_view trim_dots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Rounds down, where plain division rounds towards zero: -1 / 1000 is 0 in C++ but -1 here.
// Without this, times before 1970 would fall on the wrong second or day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a date; the inverse of days_from_civil.
Civil civil_from_days(std::int64_t z) {
    // Moves day 0 to 1 March of year 0. With years that begin in March the leap day comes last, so
    // it does not shift the other months.
    z += 719468;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 146096 from a negative z
    // makes the division round down, so doe stays between 0 and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    // Takes the leap days out before dividing by 365, which gives 0 to 399. The last day, 146096,
    // gives (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row span 153 days. For day 0 of the
    // epoch doy is 306, so mp is 10, day is 306 - 306 + 1 = 1, and month is 10 - 9 = 1.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, hence the extra 1: 369 + 4 * 400
    // + 1 = 1970.
    std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Years up to this bound keep every later product within 64 bits.
constexpr std::int64_t kMaxYear = 100'000'000;

// The same March-based count in the other direction. For 1970-01-01 y becomes 1969, era 4, yoe 369
// and doy 306; doe is then 135080, and 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<std::uint64_t>(y - era * 400);
    const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A decimal integer with an optional sign ("+" only when `minus` is false); nothing else.
std::optional<std::int64_t> parse_int(std::string_view digits, bool minus) {
    if (!minus && digits.starts_with('-')) return std::nullopt;
    return text::parse_decimal<std::int64_t>(digits);
}

// Adds value * factor to total and returns false if either step overflows. After a failed addition
// total holds a wrapped value, so callers must give up the result.
bool checked_sum(std::int64_t& total, std::int64_t value, std::int64_t factor) {
    std::int64_t product = 0;
    return !__builtin_mul_overflow(value, factor, &product) &&
           !__builtin_add_overflow(total, product, &total);
}

bool ends_with_icase(std::string_view text, std::string_view suffix) {
    // The length test has to come first, or the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() &&
           text::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Characters that have a meaning of their own at the start of a YAML value, such as a list dash,
// an anchor or an opening bracket.
bool quote_starter(char32_t c) {
    static constexpr std::u32string_view kStarters = U"\"'[]{}&*!|>%@`#-?";
    return kStarters.find(c) != std::u32string_view::npos;
}

}  // namespace

// Replaces unusable characters one for one with "_", trims blanks and dots at both ends, then cuts
// to 100 characters. A name with nothing left, such as "...", becomes "untitled".
std::string file_safe(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = text::next_char(name, pos);
        if (unsafe_in_file_name(c))
            replaced += '_';
        else
            text::append_char(replaced, c);
    }
    // Trimmed until stable: one round leaves ". .. ." as "..", a step out of the folder.
    std::string_view trimmed = replaced;
    // Starting from npos makes the loop run at least once; it ends after a round that removed
    // nothing.
    for (std::size_t before = std::string_view::npos; before != trimmed.size();) {
        before = trimmed.size();
        trimmed = trim_dots(text::trim(trimmed));
    }
    std::string out = text::lossy_utf8(text::first_chars(trimmed, 100));
    return out.empty() ? "untitled" : out;
}

std::string iso(std::int64_t ms) {
    // Milliseconds are dropped by rounding down: 1500 gives 00:00:01, and -1 gives
    // 1969-12-31T23:59:59Z.
    const std::int64_t seconds = floor_div(ms, 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    // Since days was rounded down, this lies between 0 and 86399 for negative times too.
    const std::int64_t in_day = seconds - days * 86400;
    const Civil date = civil_from_days(days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                  static_cast<long long>(in_day % 60));
    return buffer;
}

// The ISO form made fit for a file name, which cannot hold a colon on Windows: 0 gives
// "1970-01-01_00-00-00".
std::string stamp(std::int64_t ms) {
    std::string text = iso(ms);
    std::replace(text.begin(), text.end(), ':', '-');
    std::replace(text.begin(), text.end(), 'T', '_');
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text;
}

// Reads a date with an optional time and zone, possibly in quotes, and returns milliseconds since
// 1970 in UTC. A date alone means midnight, a time without a zone is taken as UTC, and anything
// unreadable or out of range gives nullopt.
std::optional<std::int64_t> parse_iso(std::string_view raw) {
    std::string_view value = text::trim(raw);
    while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);

    std::size_t cut = value.find_first_of("T ");
    std::string_view date = value.substr(0, cut);
    std::string_view time =
        cut == std::string_view::npos ? std::string_view{} : text::trim(value.substr(cut + 1));

    auto pieces = text::split(date, '-');
    // A minus sign before the year makes an empty first piece and so a fourth one, which is
    // refused here.
    if (pieces.size() != 3) return std::nullopt;
    auto year = parse_int(pieces[0], false);
    auto month = parse_int(pieces[1], false);
    auto day = parse_int(pieces[2], false);
    if (!year || !month || !day) return std::nullopt;
    // Has to come before the conversion: the month is cast to unsigned, and kMaxYear keeps the day
    // count and the products made from it within range.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *year > kMaxYear) return std::nullopt;
    // Counts on from the first of the month, so a day past its end runs into the next: 2023-02-30
    // is read as 2023-03-02.
    std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), 1) + (*day - 1);

    std::int64_t total = 0;
    if (!checked_sum(total, days, 86400)) return std::nullopt;
    if (time.empty()) return total * 1000;  // within range: the year is bounded

    std::size_t zone = time.find_first_of("Zz+");
    if (zone == std::string_view::npos) {
        // Searched from the second character, so a minus sign at the very start is left to the
        // hours and not taken for a zone. If nothing is found, zone stays npos and the whole time
        // is clock.
        std::size_t minus = time.find('-', 1);
        zone = minus;
    }
    std::string_view clock = time.substr(0, zone);
    std::string_view zone_text =
        zone == std::string_view::npos ? std::string_view{} : time.substr(zone);

    auto parts = text::split(clock, ':');
    auto hours = parse_int(parts[0], true);
    // Minutes and seconds that are missing count as 0, so "14" and "14:30" are both accepted.
    std::optional<std::int64_t> minutes = 0, seconds = 0;
    if (parts.size() > 1) minutes = parse_int(parts[1], true);
    // The fraction is cut off, not rounded: "30.950" counts as 30.
    if (parts.size() > 2) seconds = parse_int(parts[2].substr(0, parts[2].find('.')), true);
    if (!hours || !minutes || !seconds) return std::nullopt;
    if (!checked_sum(total, *hours, 3600) || !checked_sum(total, *minutes, 60) ||
        !checked_sum(total, *seconds, 1))
        return std::nullopt;

    // Only a numeric zone shifts the time; "Z" leaves it as UTC.
    if (!zone_text.empty() && (zone_text[0] == '+' || zone_text[0] == '-')) {
        std::string digits;
        for (char c : zone_text.substr(1))
            if (c >= '0' && c <= '9') digits += c;
        // With fewer than two digits no shift is made, and minutes count only when all four digits
        // are there. "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds.
        if (digits.size() >= 2) {
            std::int64_t offset = (digits[0] - '0') * 10 * 3600 + (digits[1] - '0') * 3600;
            if (digits.size() >= 4) offset += ((digits[2] - '0') * 10 + (digits[3] - '0')) * 60;
            // A zone ahead of UTC has the later clock, so its offset is subtracted: 12:00+05:30 is
            // 06:30 in UTC.
            if (!checked_sum(total, offset, zone_text[0] == '+' ? -1 : 1)) return std::nullopt;
        }
    }
    std::int64_t ms = 0;
    if (!checked_sum(ms, total, 1000)) return std::nullopt;
    return ms;
}

// Splits at both kinds of slash whatever the platform, since a stored path may come from another
// system. A path that ends in a slash gives an empty name, which file_safe turns into "untitled".
std::string base_name(std::string_view path) {
    std::size_t at = path.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string strip_note_ext(std::string_view name) {
    // The strict length test leaves a name that is nothing but ".md" whole instead of making it
    // empty. One ending at most is removed: "a.md.txt" becomes "a.md".
    if (name.size() > 3 && ends_with_icase(name, ".md"))
        return std::string(name.substr(0, name.size() - 3));
    if (name.size() > 9 && ends_with_icase(name, ".markdown"))
        return std::string(name.substr(0, name.size() - 9));
    if (name.size() > 4 && ends_with_icase(name, ".txt"))
        return std::string(name.substr(0, name.size() - 4));
    return std::string(name);
}

bool is_text_note(std::string_view name) {
    return ends_with_icase(name, ".md") || ends_with_icase(name, ".markdown") ||
           ends_with_icase(name, ".txt");
}

// Names are compared in lower case because some file systems treat "Plan.md" and "plan.md" as one
// file, but the result keeps its own case. With "plan.md" taken, "Plan" and ".md" give "Plan
// (2).md".
std::string unique_name(std::unordered_set<std::string>& taken, std::string_view stem,
                        std::string_view ext) {
    std::string candidate = std::string(stem) + std::string(ext);
    for (std::uint64_t counter = 2;; ++counter) {
        std::string key = text::lower(candidate);
        // insert both tests the name and claims it, so the name returned is already in the set for
        // the next call.
        if (taken.insert(std::move(key)).second) return candidate;
        candidate = std::string(stem) + " (" + std::to_string(counter) + ")" + std::string(ext);
    }
}

std::string attached_file_name(std::unordered_set<std::string>& taken, const Node& file) {
    std::string source = file.name;
    // The original path, when the metadata holds it as a string, is preferred to the node's own
    // name.
    if (file.metadata && file.metadata->is_object()) {
        auto found = file.metadata->find("original_path");
        if (found != file.metadata->end() && found->is_string()) source = found->get<std::string>();
    }
    // The folders are cut off first; file_safe alone would turn "a/b.png" into "a_b.png".
    std::string safe = file_safe(base_name(source));
    std::size_t dot = safe.rfind('.');
    // The number must go before the extension so that the file type survives. Only the last dot
    // counts: a second "a.tar.gz" becomes "a.tar (2).gz".
    if (dot == std::string::npos || dot == 0) return unique_name(taken, safe, "");
    return unique_name(taken, std::string_view(safe).substr(0, dot),
                       std::string_view(safe).substr(dot));
}

std::string quote_if_needed(std::string_view value) {
    // These would change the meaning of a plain YAML value: blanks at the end are lost, ": "
    // starts a mapping, " #" starts a comment, and a comma splits the tag list built in
    // front_matter_for.
    bool quote = value.empty() || text::trim_end(value).size() != value.size() ||
                 value.find(": ") != std::string_view::npos ||
                 value.find(" #") != std::string_view::npos ||
                 value.find_first_of("\n\r,") != std::string_view::npos;
    if (!quote) {
        std::size_t pos = 0;
        // There is a first character to read here, because an empty value has already been marked
        // for quoting.
        char32_t first = text::next_char(value, pos);
        quote = text::is_white(first) || quote_starter(first);
    }
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (char ch : value) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(ch));
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// Only the title is written in every case; the other lines appear when there is something to put
// in them, and a timestamp of 0 or less counts as not set.
std::string front_matter_for(const Node& note) {
    std::string out = "---\ntitle: " + quote_if_needed(note.name) + "\n";
    if (note.description && !note.description->empty())
        out += "description: " + quote_if_needed(*note.description) + "\n";
    if (note.tags) {
        std::string joined;
        // Blank pieces are dropped, so "a, ,b c" gives [a, b c]. Quoting is done for each tag, so
        // the commas between them still separate.
        for (std::string_view piece : text::split(*note.tags, ',')) {
            std::string_view tag = text::trim(piece);
            if (tag.empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += quote_if_needed(tag);
        }
        if (!joined.empty()) out += "tags: [" + joined + "]\n";
    }
    if (note.created_timestamp > 0) out += "created: " + iso(note.created_timestamp) + "\n";
    if (note.updated_timestamp > 0) out += "updated: " + iso(note.updated_timestamp) + "\n";
    out += "---\n\n";
    return out;
}

// Finds Markdown targets after "](" and HTML ones in src and href, and offers each to rewrite. An
// empty answer leaves the target as it was. p is the place being scanned, and last marks the end
// of what has already been copied to out.
std::string scan_targets(std::string_view text, const TargetRewrite& rewrite) {
    std::string out;
    std::size_t last = 0, p = 0;
    while (p < text.size()) {
        std::size_t start = 0;
        bool quoted = false;
        std::string_view rest = text.substr(p);
        if (rest.starts_with("](")) {
            start = p + 2;
            // The bracket of "](<" is not part of the target; it is copied with the text before
            // it.
            if (start < text.size() && text[start] == '<') ++start;
        } else if (rest.starts_with("src=\"")) {
            start = p + 5;
            quoted = true;
        } else if (rest.starts_with("href=\"")) {
            start = p + 6;
            quoted = true;
        } else {
            ++p;
            continue;
        }
        // A quoted target runs to its closing quote and may hold blanks. A Markdown one stops at a
        // blank too, so a title after the address is not taken as part of it.
        std::size_t end = quoted ? text.find('"', start) : text.find_first_of("\n )>", start);
        // A target that is not closed reaches to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        if (auto replacement = rewrite(text.substr(start, end - start))) {
            // Copies the untouched text up to and including the opening mark. The closing mark
            // stays in the input and follows with the next copy.
            out.append(text.substr(last, start - last));
            out += *replacement;
            last = end;
        }
        // Goes on behind the target in the input, so a replacement is not itself searched for
        // links.
        p = std::max(end, p + 1);
    }
    out.append(text.substr(last));
    return out;
}

// The keys of names must equal the targets exactly as they stand in the text, since no decoding is
// done before the lookup; targets not listed stay unchanged. With folder "My files", a target
// listed as "a b.png" becomes "My%20files/a%20b.png".
std::string rewrite_targets(std::string_view text, std::string_view folder,
                            const std::unordered_map<std::string, std::string>& names) {
    if (names.empty()) return std::string(text);
    const std::string prefix = text::percent_encode(folder) + "/";
    return scan_targets(text, [&](std::string_view target) -> std::optional<std::string> {
        auto found = names.find(std::string(target));
        if (found == names.end()) return std::nullopt;
        return prefix + text::percent_encode(found->second);
    });
}

std::string ExportReport::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("path", path)
        .field("notes", notes)
        .field("files", files)
        .field("skipped", skipped)
        .end_object();
    return std::move(w).text();
}

}  // namespace velmar_core::transfer
