#pragma once

// Files built into the program: the bridge script, the placeholder page, the icons.

#include <optional>
#include <string>
#include <string_view>

namespace velmar_lib::resources {

// The bytes of a built-in file such as "icons/velmar-dark.png"; none when there is no such file.
std::optional<std::string> read(std::string_view name);

}  // namespace velmar_lib::resources
