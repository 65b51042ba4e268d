#pragma once

// "last_server.txt" in the data folder names the last session: a server account's scope, or
// "local" for the local storage. It is written through a temporary file and a rename, so a crash
// never leaves it empty or half written.

#include <filesystem>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib {

// The text exactly, without a line end.
velmar_core::Status write_last_server(const std::filesystem::path& data_dir,
                                      std::string_view scope);

}  // namespace velmar_lib
