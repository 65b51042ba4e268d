#pragma once

// Files the host replaces as a whole: the new content goes to a temporary file beside the target,
// which is then renamed over it, so that a reader (or the next start after a crash) sees the old
// file or the new one, never a part.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::safe_write {

// Writes every byte to `fd`; the errno of the first failing write, 0 when all went out.
int write_all(int fd, std::string_view bytes);

// A name beside `target` that no other writer of this process or another uses.
std::filesystem::path unique_temp(const std::filesystem::path& target);

// Writes `bytes` to `temp` and renames it over `target`. The file is created with `mode` (also
// set explicitly, whatever the umask); with `exclusive` the temporary name must be new
// (O_EXCL), else an old one is truncated. A failure leaves `target` as it was and removes `temp`;
// its text is the system's.
velmar_core::Status replace_file(const std::filesystem::path& target,
                                 const std::filesystem::path& temp, std::string_view bytes,
                                 mode_t mode, bool exclusive);

}  // namespace velmar_lib::safe_write
