/*
 * Steps through UTF-8 text one code point at a time and builds validation, counting, trimming and
 * splitting on that step. next_code_point does the decoding and reports an ill-formed sequence as
 * a negative value, which the character tests answer with false, so bad input ends no loop early
 * except in is_valid_utf8. The character tests take a short path for ASCII, a table filled on
 * first use for code points below 0x800, and ask ICU for the rest. Lower-casing works on the whole
 * text instead, through ICU's UTF-16 string.
 */
#include "unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace velmar_core::unicode {

int next_code_point(std::string_view text, std::size_t& pos) {
    // Reads text[pos] unchecked, so callers must make sure that pos is below the size.
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    UChar32 cp = 0;
    std::int32_t i = static_cast<std::int32_t>(pos);
    // U8_NEXT takes 32-bit offsets, so the text's length must fit in an int32. It always moves i
    // forward, which is what lets the callers' loops end.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
            static_cast<std::int32_t>(text.size()), cp);
    pos = static_cast<std::size_t>(i);
    return cp;
}

int prev_code_point(std::string_view text, std::size_t& pos) {
    std::size_t start = pos - 1;
    // Steps back over at most three continuation bytes, since a sequence has at most four bytes.
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t end = start;
    int c = next_code_point(text, end);
    // The decoded sequence must end exactly at the old pos. In "a" followed by a stray 0x80, with
    // pos 2, the search stops at "a", decoding ends at 1, and so only the stray byte is stepped
    // over.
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
        if (text.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            // No high bit set in eight bytes means eight ASCII characters. The mask is the same
            // for each byte, so byte order does not matter.
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        if (next_code_point(text, pos) < 0) return false;
    }
    return true;
}

namespace {

bool icu_is_word_char(int c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The answers for the one- and two-byte characters (Latin, Greek, Cyrillic ...), asked of ICU
// once: word counts and link scans test every character of every note.
constexpr int kTableSize = 0x800;
constexpr unsigned char kWhite = 1;
constexpr unsigned char kWord = 2;

const std::array<unsigned char, kTableSize>& small_table() {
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

bool is_white(int c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    if (c < kTableSize) return small_table()[c] & kWhite;
    return u_isUWhiteSpace(c);
}

bool is_word_char(int c) {
    if (c < 0) return false;
    // Setting bit 0x20 folds upper case onto lower case: 'A' 0x41 becomes 0x61, while '@' becomes
    // 0x60 and '[' becomes 0x7B, both just outside the letters.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c < kTableSize) return small_table()[c] & kWord;
    return icu_is_word_char(c);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) next_code_point(text, pos);
    return pos;
}

namespace {

// The byte length of the white space that ends the text.
std::size_t trailing_white_bytes(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t pos = start;
        int c = next_code_point(text, pos);
        // Trailing bytes that are no whole sequence end the trim, as a letter would.
        if (pos != end || !is_white(c)) break;
        end = start;
    }
    return text.size() - end;
}

}  // namespace

std::string_view trim_white(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        if (!is_white(next_code_point(text, pos))) break;
        start = pos;
    }
    text.remove_prefix(start);
    // Runs on the already shortened view, so an all-white text is empty by now and nothing is
    // removed twice.
    text.remove_suffix(trailing_white_bytes(text));
    return text;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t here = pos;
        if (is_white(next_code_point(text, pos))) {
            // In a run of white space, here equals piece_start from the second character on, so no
            // empty piece is added. The pieces are views into the caller's text and must not
            // outlive it.
            if (here > piece_start) pieces.push_back(text.substr(piece_start, here - piece_start));
            piece_start = pos;
        }
    }
    if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::string lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out;
    if (ascii) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    // The conversion turns ill-formed bytes into U+FFFD, so they do not survive here. Byte length
    // can change too: U+0130 takes two bytes and its lower-case form three.
    auto wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    wide.toUTF8String(out);
    return out;
}

}  // namespace velmar_core::unicode
