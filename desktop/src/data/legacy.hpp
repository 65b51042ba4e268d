#pragma once

// The former application ("app.corvindale.desktop") kept its data in a folder beside ours. While
// our data folder is missing or empty, that folder is copied in at start: into a staging folder
// "<our name>.migrating" first, then swapped into place with one rename, so our folder is either
// empty or holds the complete copy. The former folder is never changed.

#include <filesystem>

namespace velmar_lib::legacy {

// Never fails the caller; its only failure message goes to standard error.
void adopt_old_data();
// The same for a given data folder (its parent holds the former folder).
void adopt_old_data_into(const std::filesystem::path& own_dir);

// Regular files (contents and permission bits) and folders, recursively; links, sockets, devices
// and pipes are skipped, no link is followed. The first failure stops the copy.
std::error_code copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace velmar_lib::legacy
