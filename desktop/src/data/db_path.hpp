#pragma once

// Where an account's database lives: "notes-" + the sanitised scope + ".db" in the data folder.
// The local storage's scope is "local", so its database is notes-local.db.

#include <filesystem>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::db_path {

// Each character (Unicode scalar value, not byte) that is not an ASCII letter or digit becomes
// one "_"; an invalid UTF-8 sequence counts as one such character. Different scopes may map to
// the same name.
std::string sanitize(std::string_view scope);

// The database file of `scope` in `dir`.
std::filesystem::path db_path(const std::filesystem::path& dir, std::string_view scope);

}  // namespace velmar_lib::db_path

namespace velmar_lib {

// The database of the last session named by "last_server.txt" in the data folder; "not signed
// in" when that file cannot be read.
velmar_core::Result<std::filesystem::path> current_db_path();

}  // namespace velmar_lib
