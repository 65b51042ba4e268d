#pragma once

// The database key, telling a file's form, inspecting a file without writing it, and converting
// a database between plain and encrypted. A database key is 64 hexadecimal digits, the 32 bytes
// of a raw SQLCipher key; it never appears in an error text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_core::vault {

// A new key in lower case, drawn from the system's cryptographic random source.
std::string generate_key();

// By the first 16 bytes: none when there is no readable file or it is empty, true for a plain
// SQLite database, false for anything else (an encrypted one).
Result<std::optional<bool>> is_plain(const std::filesystem::path& path);

struct Inspection {
    std::int64_t live_nodes = 0;
    std::optional<std::string> owner;  // the "user_id" state
    std::optional<std::string> scope;  // the "scope" state: the account the file was named for

    bool operator==(const Inspection&) const = default;
};

// Opens the file read-only; it is never created or written.
Result<Inspection> inspect(const std::filesystem::path& path,
                           const std::optional<std::string>& key);

// Writes a new database at `target` holding the source's data under `target_key` (none: plain).
// The target must not exist; a failed conversion leaves nothing behind at it.
Status convert(const std::filesystem::path& source, const std::optional<std::string>& source_key,
               const std::filesystem::path& target, const std::optional<std::string>& target_key);

// Deletes the file and its -wal, -shm and -journal companions; never fails.
void remove_database(const std::filesystem::path& path);

}  // namespace velmar_core::vault
