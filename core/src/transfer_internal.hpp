#pragma once

// What the transfer sources share besides the public header.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_core::transfer {

struct FileRead {
    std::string bytes;       // at most `limit` bytes
    bool too_large = false;  // the file held more than `limit` bytes
};

// Reads a regular file with a cap of `limit` + 1 bytes, since a size seen earlier may have
// changed. A FIFO, socket or device is refused without being read, so nothing blocks.
Result<FileRead> read_regular_capped(const std::filesystem::path& path, std::uint64_t limit);

// The planners with their entry limit as a parameter, so that its edge can be tried on a small
// tree; the public ones pass kMaxTreeEntries.
struct Plan;
class Archive;
Result<Plan> plan_from_dir(const std::filesystem::path& folder, bool extract_front_matter,
                           std::uint64_t max_entries);
Result<Plan> plan_from_zip(const Archive& archive, bool extract_front_matter,
                           std::uint64_t max_entries);

}  // namespace velmar_core::transfer

namespace velmar_core::transfer {

// Creates or empties the file (mode 0666 before the umask) and writes all of `bytes`.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar_core::transfer
