#pragma once

// The name of this computer, as the page labels the device that last changed a synced setting.
// Never fails: every failure gives the empty text.

#include <optional>
#include <string>
#include <vector>

namespace velmar_lib::computer_name {

// Runs `program` (found on PATH) with `arguments`, no shell, and answers its standard output as
// UTF-8 (invalid sequences replaced), trimmed; none when it cannot start, fails, prints nothing
// but white space, or has not ended after two seconds (it is then killed). It runs on the main
// thread, so it never waits longer.
std::optional<std::string> run(const std::string& program,
                               const std::vector<std::string>& arguments);

// The system's user-visible name, else the host name, else ""; at most 60 characters.
std::string get();

}  // namespace velmar_lib::computer_name
