#pragma once

// Attached files handed to the system opener. They are written into a folder only this user can
// enter ("velmar-files" in $XDG_RUNTIME_DIR, else "velmar-files-<uid>" in the temporary folder),
// one sub-folder per file node, so that no other local user can read them or plant a link on
// the path we write. The files are created 0600: nothing written here can be run as a program.

#include <filesystem>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::opened_files {

// The folder for opened files: made 0700 when missing; refused when it is a link, not a folder
// or owned by another user; a folder of ours with a wider mode is narrowed to 0700.
velmar_core::Result<std::filesystem::path> private_root();

// Removes every copy handed to the opener, at exit and again at the next start (after a crash):
// decrypted attachments must not outlive the program. A root that is not our private folder
// (a link, another user's) is left alone. Answers whether nothing of ours remains.
bool remove_all();

// Writes `bytes` to root/<folder>/<name>, replacing a file of ours at that name, and answers its
// path. Neither the sub-folder nor the file is followed when it is a link.
velmar_core::Result<std::filesystem::path> write(const std::filesystem::path& root,
                                                 std::string_view folder, std::string_view name,
                                                 std::string_view bytes);

// Whether the system opener may be given this file: a document, picture, sound, video or archive
// by its name, and its bytes agree (an ELF program or a script named "report.pdf" does not). The
// opener runs a launcher, a script or a program of any system (through Wine, Java, a browser for
// HTML and SVG) instead of showing it: everything else is only shown in its folder.
bool opens_directly(std::string_view name, std::string_view bytes);

}  // namespace velmar_lib::opened_files
