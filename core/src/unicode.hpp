#pragma once

// The Unicode rules the store and the extractor share: what white space is, what a letter or
// digit is, and full lower-casing. Texts are UTF-8; an invalid sequence counts as one character
// that is neither white space nor a letter.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar_core::unicode {

// The code point starting at `pos`, and `pos` moved past it; a negative value for a byte that
// does not start a valid sequence (then `pos` moves by one byte at least).
int next_code_point(std::string_view text, std::size_t& pos);

// The code point that ends just before `pos` (> 0), and `pos` moved to its start; negative for
// a byte that ends no valid sequence.
int prev_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// The White_Space property (no-break spaces included).
bool is_white(int c);
// An ASCII letter or digit, or Alphabetic, or of the categories Nd, Nl, No.
bool is_word_char(int c);

// The number of characters (code points) of a text.
std::size_t char_count(std::string_view text);
// The byte length of the first `chars` characters (the whole text when it has fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t chars);

std::string_view trim_white(std::string_view text);
// The pieces between runs of white space; never an empty piece.
std::vector<std::string_view> split_white(std::string_view text);

// Full lower-casing with the root locale.
std::string lower(std::string_view text);

}  // namespace velmar_core::unicode
