#pragma once

// Files the host replaces as a whole: the new content goes to a temporary file beside the target,
// which is then renamed over it, so that a reader (or the next start after a crash) sees the old
// file or the new one, never a part.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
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

// The whole file; none when it does not exist, the system's text for any other failure.
velmar_core::Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

// The whole of a file that someone else may have put there, at most `max_bytes`: opened without
// following a link and without waiting on a pipe, read only when it is a regular file. None on
// failure, with the errno in `failure`: ENOENT when nothing is there, ELOOP for a link, ENXIO for
// anything but a regular file, EFBIG when it is larger.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                           int* failure = nullptr);

}  // namespace velmar_lib::safe_write
