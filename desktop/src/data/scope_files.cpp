#include "data/scope_files.hpp"

#include <openssl/sha.h>

#include <cstdio>
#include <optional>

#include "data/data.hpp"
#include "data/db_path.hpp"
#include "velmar_core/vault.hpp"

namespace velmar_lib::scope_files {

namespace {

std::filesystem::path database_named(const std::filesystem::path& dir, const std::string& stem) {
    return dir / ("notes-" + stem + ".db");
}

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

// The scope a database records; none when it records none or cannot be read (an encrypted file
// whose key is not at hand counts as recording none).
std::optional<std::string> recorded_scope(const std::filesystem::path& dir,
                                          const std::filesystem::path& db) {
    namespace vault = velmar_core::vault;
    velmar_core::Result<std::optional<bool>> plain = vault::is_plain(db);
    if (!plain.ok() || !plain.value()) return std::nullopt;
    std::optional<std::string> key;
    if (!*plain.value()) {
        key = data::load_key(dir);
        if (!key) return std::nullopt;
    }
    velmar_core::Result<vault::Inspection> seen = vault::inspect(db, key);
    if (!seen.ok()) return std::nullopt;
    return seen.value().scope;
}

}  // namespace

std::string distinct_stem(std::string_view scope) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(scope.data()), scope.size(), digest);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return db_path::sanitize(scope) + "-" + hex;
}

std::string file_stem(const std::filesystem::path& dir, std::string_view scope) {
    std::string plain = db_path::sanitize(scope);
    // The vault entry of the database key names no database, and reading that key comes here.
    if (scope == data::kKeyEntry) return plain;
    std::string distinct = distinct_stem(scope);
    if (file_exists(database_named(dir, distinct))) return distinct;
    std::filesystem::path shared = database_named(dir, plain);
    if (!file_exists(shared)) return plain;
    std::optional<std::string> owner = recorded_scope(dir, shared);
    if (owner && *owner != scope) return distinct;
    return plain;
}

}  // namespace velmar_lib::scope_files
