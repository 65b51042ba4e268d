#pragma once

// The character map of names the host derives from keys and scopes (token files, database
// files): every character that is not an ASCII letter or digit becomes one "_". A character is a
// Unicode scalar value; a byte that is not part of valid UTF-8 counts as one character.

#include <string>
#include <string_view>

namespace velmar_lib::file_names {

std::string alnum_or_underscore(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace velmar_lib::file_names

namespace velmar_lib::file_names {

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace velmar_lib::file_names
