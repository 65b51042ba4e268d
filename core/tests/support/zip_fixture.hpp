#pragma once

// ZIP files built by tests with libzip, and the byte surgery that makes broken ones.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar_test {

struct ZipMember {
    std::string name;
    std::string content;
    bool deflate = true;
};

// The bytes of a ZIP archive holding the members in the given order, made with libzip. A
// member with empty content holds `shared_content` instead (for archives of many big members).
std::string make_zip(const std::vector<ZipMember>& members, const std::string& shared_content = {});

// Writes the members in order, empty ones empty; a name ending in "/" becomes a folder entry.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);
// The bytes write_zip writes.
std::string zip_bytes(const std::vector<ZipMember>& members);

// Sets the uncompressed size that member `index` declares, in its local and central headers.
std::string with_declared_size(std::string zip, std::size_t index, std::uint32_t size);
// The same for every member.
std::string with_declared_sizes(std::string zip, std::uint32_t size);
// Replaces every `from` byte in the stored names (both headers) by `to`, e.g. to plant a NUL.
std::string with_name_byte(std::string zip, char from, char to);

// An archive of one member whose central directory lists it `entries` times, as "f000.png",
// "f001.png" …, every record pointing at the same local header and data.
std::string overlapping_zip(const std::string& content, bool deflate, int entries);

}  // namespace velmar_test
