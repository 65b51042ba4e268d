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
// member's path is refused (a ".." part, or nothing left). Control characters (a newline, ESC)
// become "_": a name that rewrites a terminal or splits a listing is not written as given.
std::optional<std::vector<std::string>> clean_relative(std::string_view archive_path);

// Writes `bytes` as a new file in `folder` under the free form of `name` and answers the name
// used. The file is created exclusively, so that two writers into one folder never replace each
// other's files: a name taken meanwhile moves on to the next counter.
velmar_core::Result<std::string> write_new_file(const std::filesystem::path& folder,
                                                std::string_view name, std::string_view bytes);

// Writes an archive member under `folder`/`parts` as write_new_file does, making the folders on
// the way. Every component is opened from the one before without following links: a link
// already inside `folder` (planted, or left by an earlier archive) is refused, never written
// through. A member larger than the disk's free room is refused before anything is written.
velmar_core::Result<std::filesystem::path> write_member(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& parts,
                                                        std::string_view bytes);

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
