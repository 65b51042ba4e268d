#include "db_path.hpp"

// The core's Unicode walker; reached through the core's source folder until the core offers it
// in its public headers.
#include "unicode.hpp"

namespace velmar_lib::db_path {

namespace {

bool is_ascii_alnum(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string sanitize(std::string_view scope) {
    std::string out;
    out.reserve(scope.size());
    std::size_t pos = 0;
    while (pos < scope.size()) {
        int c = velmar_core::unicode::next_code_point(scope, pos);
        out.push_back(is_ascii_alnum(c) ? static_cast<char>(c) : '_');
    }
    return out;
}

std::filesystem::path db_path(const std::filesystem::path& dir, std::string_view scope) {
    return dir / ("notes-" + sanitize(scope) + ".db");
}

}  // namespace velmar_lib::db_path
