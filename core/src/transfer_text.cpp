/*
 * Reads UTF-8 text character by character through ICU and builds trimming, white-space tests and
 * prefix cutting on that one decoder. Callers keep a byte position that next_char moves past each
 * character, so cuts never split a well-formed one. The functions share no state; those returning
 * a view point into the caller's text.
 */
#include "transfer_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "velmar_core/resource.hpp"

namespace velmar_core::text {

// `pos` must be below the text's size: U8_NEXT fetches the first byte before it compares with the
// length, so callers test for the end or for empty text first.
char32_t next_char(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
    auto i = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    pos = static_cast<std::size_t>(i);
    // ICU reports a malformed sequence as a negative value, having still moved `i` on, so loops
    // over bad bytes always progress.
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), failed);
    if (failed) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        char32_t c = next_char(bytes, pos);
        // A U+FFFD really present in the input decodes to the same value as a malformed sequence;
        // looking at the source bytes tells them apart.
        if (c == U'\uFFFD' && !bytes.substr(start).starts_with("\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::string_view trim_white_end(std::string_view text) {
    // Walk forward so that multi-byte white space is recognised; remember the last non-white end.
    std::size_t pos = 0, end = 0;
    while (pos < text.size()) {
        char32_t c = next_char(text, pos);
        if (!resource::is_white_space(c)) end = pos;
    }
    return text.substr(0, end);
}

bool starts_with_white(std::string_view text) {
    std::size_t pos = 0;
    return !text.empty() && resource::is_white_space(next_char(text, pos));
}

// Costs a pass over the whole text, since trimming walks forward.
bool ends_with_white(std::string_view text) {
    return !text.empty() && trim_white_end(text).size() != text.size();
}

std::string lower(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return resource::ascii_lower(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the device's language; under Turkish rules
    // "I" would become a dotless i.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding A-Z never changes the length, so different sizes settle it; bytes outside A-Z must
    // match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    // Counts characters, not bytes: for "éa" and n = 1, `pos` stops at 2.
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
    return lossy_utf8(text.substr(0, pos));
}

bool is_letter_or_digit(char32_t c) {
    auto u = static_cast<UChar32>(c);
    // The numeric type takes in more than decimal digits, for example U+00BD (one half).
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace velmar_core::text
