/*
 * Turns an account's scope into the path of its database: current_db_path reads the last session's
 * scope and db_path builds the file name from it.
 */
#include "data/db_path.hpp"

#include "base/state.hpp"
#include "data/last_server.hpp"
#include "data/scope_files.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::db_path {

namespace {

bool is_ascii_alnum(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string sanitize(std::string_view scope) {
    // One byte goes out per character, so the result is never longer than the scope: "a.b" and
    // "a_b" both give "a_b".
    std::string out;
    out.reserve(scope.size());
    std::size_t pos = 0;
    while (pos < scope.size()) {
        int c = velmar_core::text::next_code_point(scope, pos);
        out.push_back(is_ascii_alnum(c) ? static_cast<char>(c) : '_');
    }
    return out;
}

std::filesystem::path db_path(const std::filesystem::path& dir, std::string_view scope) {
    return dir / ("notes-" + scope_files::file_stem(dir, scope) + ".db");
}

}  // namespace velmar_lib::db_path

namespace velmar_lib {

velmar_core::Result<std::filesystem::path> current_db_path() {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    velmar_core::Result<std::string> scope = read_last_server(dir);
    // Whatever made the scope unreadable, the caller sees "not signed in"; a failure of data_dir
    // is passed on unchanged.
    if (!scope.ok()) return velmar_core::error::Error::not_signed_in();
    return db_path::db_path(dir, *scope);
}

}  // namespace velmar_lib
