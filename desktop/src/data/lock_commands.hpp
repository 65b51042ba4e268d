#pragma once

// The lock commands: lock_status, lock_check, lock_set and lock_clear. `local` (null = false)
// picks the local storage's lock instead of the server accounts'.

#include <optional>
#include <string>
#include <string_view>

#include "base/records.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib {

velmar_core::Result<LockStatus> lock_status(std::optional<bool> local);
velmar_core::Result<LockVerdict> lock_check(std::string_view pin, std::optional<bool> local);
// A lock already set is changed only after `current` (null = "") passes the check.
velmar_core::Result<LockVerdict> lock_set(std::string_view pin,
                                          const std::optional<std::string>& current,
                                          std::optional<bool> local);
velmar_core::Result<LockVerdict> lock_clear(std::string_view pin, std::optional<bool> local);

}  // namespace velmar_lib
