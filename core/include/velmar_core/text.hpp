#pragma once

// The text rules every part of Velmar shares: decoding UTF-8, white space, word characters,
// lower-casing, trimming, measures in characters and percent coding. Texts are UTF-8; a
// character is a code point, and an ill-formed sequence (its longest ill-formed start, as ICU
// and the WHATWG decoder count it) is one character that is neither white space nor a word
// character. Lengths and positions are bytes.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_core::text {

// ---- decoding

// The code point starting at `pos` (< text.size()), and `pos` moved past it; a negative value
// for an ill-formed sequence (then `pos` moves by one byte at least).
int decode_next(std::string_view text, std::size_t& pos);
// decode_next with the ASCII step inline: the scans over every note call it for each character.
inline int next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    return decode_next(text, pos);
}
// next_code_point with an ill-formed sequence read as U+FFFD, for code that copies characters.
inline char32_t next_char(std::string_view text, std::size_t& pos) {
    const int c = next_code_point(text, pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}
// The code point that ends just before `pos` (> 0), and `pos` moved to its start; negative for
// a byte that ends no well-formed sequence (then `pos` moves back by one byte).
int prev_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);
// The UTF-8 form of a code point; U+FFFD for a negative value, a surrogate or one above U+10FFFF.
void append_char(std::string& out, int c);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ---- characters

// The Unicode White_Space property (no-break spaces included; zero width space is not).
bool is_white(int c);
// A letter or digit: Alphabetic, or of the categories Nd, Nl, No.
bool is_word_char(int c);

// ---- measures

std::size_t char_count(std::string_view text);
// The first `n` characters (the whole text when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t n);

// ---- white space

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
// The pieces between runs of white space; never an empty piece.
std::vector<std::string_view> split_white(std::string_view text);
// The pieces between each two `separator`s, empty ones kept: n separators make n + 1 pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

// ---- letter case

// Full lower-casing with ICU's root locale.
std::string lower(std::string_view text);
// Only A to Z change: the rule of file type extensions, MIME types and tag names of markup.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// ---- percent coding

// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" and those in `also_plain` becomes "%XX"
// (upper-case hexadecimal).
std::string percent_encode(std::string_view bytes, std::string_view also_plain = {});
// Each "%XX" (two hexadecimal digits, either case) becomes its byte; a "%" not followed by two
// hexadecimal digits stays as it is. The result is bytes, not necessarily valid UTF-8.
std::string percent_decode(std::string_view text);

// ---- numbers

// The whole text as a decimal number of type T: digits, led by one "+" or (for a signed T) one
// "-"; none for anything else or a value outside T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (failure != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The whole text as a number written in its one form: digits only, without a sign or a leading
// zero ("0" itself excepted), as versions write theirs; none for anything else or a value above
// 2^64 - 1.
std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace velmar_core::text
