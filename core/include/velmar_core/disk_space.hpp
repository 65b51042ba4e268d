#pragma once

// The free room of a file system: what the import into a database and the host's extraction into
// a folder ask before they write, so that a large source stops with a clear error instead of
// filling the disk.

#include <cstdint>
#include <filesystem>

#include "velmar_core/result.hpp"

namespace velmar_core::disk_space {

// The bytes an ordinary user may still write on the file system holding `path` (the blocks left
// to unprivileged users, not those kept for the administrator). Failures are Message errors with
// the system's text.
Result<std::uint64_t> free_bytes(const std::filesystem::path& path);
// The same for the file system of an open descriptor.
Result<std::uint64_t> free_bytes_at(int fd);

}  // namespace velmar_core::disk_space
