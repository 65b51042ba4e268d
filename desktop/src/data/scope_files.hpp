#pragma once

// The file names of an account. Sanitising a scope maps every character that is not an ASCII
// letter or digit to "_", so two accounts can share a name: two Cyrillic user names of one
// length on one server, or two servers that differ only in punctuation. A database records the
// exact scope it serves (state key "scope"); a second scope that meets a name recorded for
// another one gets the sanitised scope, "-" and 8 hex digits of the scope's SHA-256 instead.
// Files that record no scope (made before the rule) keep the sanitised name.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar_lib::scope_files {

// The state key under which a database records its scope.
inline constexpr std::string_view kScopeState = "scope";

// The sanitised scope, "-" and the first 8 hex digits of the scope's SHA-256.
std::string distinct_stem(std::string_view scope);

// The name part of the scope's files in `dir`: the database "notes-<stem>.db" and the token
// file "<stem>.token". The distinct stem when its database exists, or when the database of the
// sanitised name records another scope; the sanitised scope otherwise.
std::string file_stem(const std::filesystem::path& dir, std::string_view scope);

}  // namespace velmar_lib::scope_files
