#pragma once

// Stands in for macOS's `qlmanage -t -s <size> -o <folder> <file>`: the freedesktop thumbnailers
// (the "*.thumbnailer" entries under the XDG data folders) draw a PNG picture of a file.

#include <chrono>
#include <filesystem>

namespace velmar_lib::qlmanage {

// How long a thumbnailer may run; then its process group is killed.
inline constexpr std::chrono::seconds kWait{30};

// Runs the thumbnailer whose types cover the file's (GIO's guess from its name and first bytes,
// aliases and parent types included) with a picture of `size` pixels as out_folder/<file
// name>.png. No shell: the entry's Exec line is split into arguments and %i, %u, %o and %s are
// replaced. The thumbnailer runs in bwrap with no network, the system read-only, only the input
// file and the output folder, and an environment of its own; without bwrap it does not run at
// all. True when a thumbnailer ran and ended with success; it may still have written
// nothing.
bool thumbnail(const std::filesystem::path& file, const std::filesystem::path& out_folder, int size,
               std::chrono::milliseconds wait = kWait);

}  // namespace velmar_lib::qlmanage
