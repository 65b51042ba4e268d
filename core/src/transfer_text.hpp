#pragma once

// Character-level text rules shared by the transfer and rename modules. Texts are UTF-8;
// a character is a Unicode scalar value, and malformed bytes read as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar_core::text {

// The character at `pos`, advancing `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);
void append_char(std::string& out, char32_t c);
// The text with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// White space is resource::is_white_space (Unicode White_Space); resource::trim trims both ends.
std::string_view trim_white_end(std::string_view text);
bool starts_with_white(std::string_view text);
bool ends_with_white(std::string_view text);

// Full Unicode lower-case mapping.
std::string lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The first `n` characters, malformed bytes replaced.
std::string first_chars(std::string_view text, std::size_t n);

// Unicode letters (Alphabetic) and numbers (any numeric type).
bool is_letter_or_digit(char32_t c);

}  // namespace velmar_core::text
