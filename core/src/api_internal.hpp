#pragma once

// Pieces of the server client that its other source files share.

#include <string>
#include <string_view>

namespace velmar_core::api {

// A text the way a reader of an error message wants it: between double quotes, with quotes and
// backslashes escaped, \t \r \n \0 for those controls, and \u{…} (lower-case hexadecimal) for
// other controls, unprintable characters and combining marks.
std::string debug_quoted(std::string_view text);

}  // namespace velmar_core::api
