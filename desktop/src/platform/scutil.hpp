#pragma once

// Stands in for macOS's `scutil --get ComputerName`: the user-visible name of this computer.

#include <optional>
#include <string>

namespace velmar_lib::scutil {

// The pretty host name systemd keeps (`hostnamectl --pretty`); none without systemd or when
// none is set.
std::optional<std::string> computer_name();

}  // namespace velmar_lib::scutil
