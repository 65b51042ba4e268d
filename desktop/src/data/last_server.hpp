#pragma once

// "last_server.txt" in the data folder names the last session: a server account's scope, or
// "local" for the local storage. It is written through a temporary file and a rename, so a crash
// never leaves it empty or half written.

#include <filesystem>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib {

// The text exactly, without a line end.
velmar_core::Status write_last_server(const std::filesystem::path& data_dir,
                                      std::string_view scope);

// The text with surrounding white space removed; the system's text when it cannot be read (a
// missing file included), a link, a FIFO or a text that is not UTF-8 counting as unreadable.
velmar_core::Result<std::string> read_last_server(const std::filesystem::path& data_dir);

}  // namespace velmar_lib
