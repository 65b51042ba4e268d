/*
 * Reads, tests, trims, splits and converts UTF-8 text. Most of the work is done by stepping a byte
 * position through a string_view one code point at a time, where a negative value stands for
 * malformed bytes; is_white and is_word_char answer false for it, so such bytes are kept as
 * ordinary text. Trimming and splitting return views into the caller's text, which must outlive
 * them, while the case, percent and repair functions return strings of their own. The only shared
 * state is a table of character classes, filled on first use.
 */
#include "velmar_core/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace velmar_core::text {

// pos must lie before the end of the text, since U8_NEXT reads a byte before it checks anything.
// It leaves pos behind the bytes it consumed, and gives a negative value if they are not well
// formed.
int decode_next(std::string_view text, std::size_t& pos) {
    UChar32 cp = 0;
    // U8_NEXT counts in int32_t; a text longer than that is read as if it ended there.
    const auto length =
        static_cast<std::int32_t>(text.size() > INT32_MAX ? INT32_MAX : text.size());
    auto i = static_cast<std::int32_t>(pos);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, cp);
    pos = static_cast<std::size_t>(i);
    return cp;
}

// Steps back by finding a likely first byte and decoding forwards from it. pos must be above 0, or
// pos - 1 wraps round.
int prev_code_point(std::string_view text, std::size_t& pos) {
    std::size_t start = pos - 1;
    // Continuation bytes have the form 10xxxxxx; the walk back covers at most four bytes, the
    // longest UTF-8 sequence. For "é" (C3 A9) with pos 2 it goes from A9 to C3, and pos becomes 0.
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t end = start;
    const int c = next_code_point(text, end);
    // The decoded character has to end exactly at pos. In "a" followed by a stray 80, decoding
    // from the "a" ends at 1 and not at 2, so just the stray byte is stepped over and reported as
    // malformed.
    if (end != pos) {
        pos -= 1;
        return -1;
    }
    pos = start;
    return c;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time: every text column read is checked.
        if (text.size() - pos >= 8) {
            std::uint64_t word;
            // Copied because the address need not be aligned for a 64-bit read.
            std::memcpy(&word, text.data() + pos, 8);
            // The mask picks the top bit of each byte, which is clear in ASCII, so byte order does
            // not matter. If one is set, a single character is decoded below and the eight-byte
            // step is tried again after it.
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        if (next_code_point(text, pos) < 0) return false;
    }
    return true;
}

void append_char(std::string& out, int c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool failed = false;
    // U8_APPEND sets failed for values that have no UTF-8 form, such as surrogates or those above
    // 0x10FFFF. These and negative values are written as U+FFFD, the replacement character.
    if (c >= 0) U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, c, failed);
    if (c < 0 || failed) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a first guess: one malformed byte becomes three bytes of U+FFFD, so the result can be
    // longer than the input.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        if (next_code_point(bytes, pos) < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

namespace {

// Letters by the Alphabetic property, plus all three number categories, so "²" is a word character
// as well as "2".
bool icu_is_word_char(int c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The answers for the one- and two-byte characters (Latin, Greek, Cyrillic ...), asked of ICU
// once: word counts and link scans test every character of every note.
constexpr int kTableSize = 0x800;
// Separate bits, so that one table byte can answer both questions.
constexpr unsigned char kWhite = 1;
constexpr unsigned char kWord = 2;

const std::array<unsigned char, kTableSize>& small_table() {
    // A local static is initialised once, on the first call, even when several threads arrive
    // together.
    static const auto table = [] {
        std::array<unsigned char, kTableSize> t{};
        for (int c = 0; c < kTableSize; ++c)
            t[c] = static_cast<unsigned char>((u_isUWhiteSpace(c) ? kWhite : 0) |
                                              (icu_is_word_char(c) ? kWord : 0));
        return t;
    }();
    return table;
}

}  // namespace

// ASCII is answered by comparison and the two-byte range from the table; only characters from
// 0x800 on cost a call to ICU.
bool is_white(int c) {
    if (c < 0) return false;
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    if (c < kTableSize) return small_table()[c] & kWhite;
    return u_isUWhiteSpace(c);
}

bool is_word_char(int c) {
    if (c < 0) return false;
    // Setting bit 0x20 turns "A" (0x41) into "a" (0x61), so one range test covers both cases. The
    // underscore becomes 0x7F, beyond "z", and is not a word character.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c < kTableSize) return small_table()[c] & kWord;
    return icu_is_word_char(c);
}

// Counts code points, not what a reader sees as one letter: "e" with a combining accent counts as
// two. A malformed sequence counts as one.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

// The cut falls between characters: two characters of "éab" are three bytes. With n beyond the end
// the whole text is returned.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
    return text.substr(0, pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // prev_code_point moves start, and end follows only once the character proves to be white,
        // so the first other character is kept.
        std::size_t start = end;
        if (!is_white(prev_code_point(text, start))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        if (!is_white(next_code_point(text, pos))) break;
        start = pos;
    }
    return trim_end(text.substr(start));
}

// Runs of white space leave no empty pieces: " a  b" gives "a" and "b", and a blank text gives
// none.
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t here = pos;
        if (is_white(next_code_point(text, pos))) {
            if (here > piece_start) pieces.push_back(text.substr(piece_start, here - piece_start));
            piece_start = pos;
        }
    }
    if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

// Unlike split_white it keeps empty pieces: "a,,b" gives three, and an empty text gives one empty
// piece. The result therefore has at least one element, which parse_iso relies on.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        // Without a further separator at is npos, and substr cuts the huge length down to what is
        // left.
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

std::string lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return ascii_lower(text);
    auto wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless i. The lowered text can differ in length from the input.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

// Bytes from 0x80 up are left alone, so multi-byte characters stay intact but keep their case.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds case while comparing and so needs no copies. Characters outside ASCII have to match byte
// for byte: "É" and "é" differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Works on bytes, so "é" becomes %C3%A9. A caller can keep further characters readable through
// also_plain, for instance the slash in a path.
std::string percent_encode(std::string_view bytes, std::string_view also_plain) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Unsigned, because a negative char would give a negative index into kHex. For 0xC3 the
        // indexes are 12 and 3, giving "C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' ||
            also_plain.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign not followed by two hex digits is copied as it stands, as in "50%" or
        // "%zz". A plus sign stays a plus.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash. Decoded bytes are not looked at again, so
            // "%2525" becomes "%25". The result need not be valid UTF-8.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Leaves one spelling for each number: "0" and "7" pass, while "+7" and "007" are refused.
    if (text.empty() || text[0] == '+' || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    return parse_decimal<std::uint64_t>(text);
}

}  // namespace velmar_core::text
