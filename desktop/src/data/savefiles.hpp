#pragma once

// Files the host writes into a folder the user chose: attached files saved by the user, archive
// members and the folders of a whole extracted archive. Nothing already there is ever replaced:
// a taken name moves on to "name (2).ext", "name (3).ext" and so on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/result.hpp"

namespace velmar_lib::savefiles {

// `name` when nothing exists at folder/name (links followed; an unreadable entry counts as
// absent), else the first free "{stem} ({n}){ext}" for n = 2, 3, ...
std::string unique_name(const std::filesystem::path& folder, std::string_view name);

// The relative path an archive member may be written under, as its components; none when the
// member's path is refused (a ".." part, or nothing left).
std::optional<std::vector<std::string>> clean_relative(std::string_view archive_path);

// Writes `bytes` as a new file in `folder` under the free form of `name` and answers the name
// used. The file is created exclusively, so that two writers into one folder never replace each
// other's files: a name taken meanwhile moves on to the next counter.
velmar_core::Result<std::string> write_new_file(const std::filesystem::path& folder,
                                                std::string_view name, std::string_view bytes);

// Creates a new folder in `parent` under the free form of `name`, exclusively as above, and
// answers its path.
velmar_core::Result<std::filesystem::path> make_new_folder(const std::filesystem::path& parent,
                                                           std::string_view name);

// Whether `path` names an existing folder (links followed).
bool is_folder(const std::filesystem::path& path);

// A path as the page reads it: text, with bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// A failure of the system call that set `errno_value`, in the system's words.
velmar_core::error::Error system_error(int errno_value);

}  // namespace velmar_lib::savefiles
