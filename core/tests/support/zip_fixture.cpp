/*
 * Builds archives with libzip, in memory or through a file, and patches finished bytes so that
 * headers no longer agree with the data. The patching functions work on their own copy of the
 * archive and find its headers through each_member, which walks the central directory from the end
 * record. They write at the fixed field offsets of the ZIP format and keep every length unchanged,
 * so later offsets still hold. Numbers are copied in host byte order, which presumes a
 * little-endian machine like the format itself.
 */
#include "support/zip_fixture.hpp"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace velmar_test {

namespace {

// Copied with memcpy because a ZIP field may sit at an unaligned offset; four bytes must exist
// from `at` on.
std::uint32_t u32(const std::string& z, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, z.data() + at, 4);
    return v;
}
std::uint16_t u16(const std::string& z, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, z.data() + at, 2);
    return v;
}

// Calls `visit(central_offset, local_offset)` for each central directory record.
template <class Visit>
void each_member(const std::string& zip, Visit visit) {
    // Searched from the back, since the end record comes last and member data could hold the same
    // four bytes.
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end of central directory");
    std::uint16_t count = u16(zip, end + 10);
    std::size_t at = u32(zip, end + 16);
    for (std::uint16_t i = 0; i < count; ++i) {
        // The visitor gets the record's index first, then the offsets of its central and local
        // headers.
        visit(i, at, static_cast<std::size_t>(u32(zip, at + 42)));
        // A record is 46 fixed bytes plus name, extra field and comment, whose lengths it holds:
        // an 8-byte name alone makes a step of 54.
        at += 46 + u16(zip, at + 28) + u16(zip, at + 30) + u16(zip, at + 32);
    }
}

}  // namespace

std::string make_zip(const std::vector<ZipMember>& members, const std::string& shared_content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip buffer");
    // The archive takes over one reference and zip_close drops it; this second one keeps the
    // buffer alive to be read afterwards.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip open");
    for (const auto& member : members) {
        const std::string& bytes = member.content.empty() ? shared_content : member.content;
        // The final 0 leaves ownership with the caller: libzip reads these bytes only in
        // zip_close, so they must live until then.
        zip_source_t* content = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_int64_t index = zip_file_add(archive, member.name.c_str(), content, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip add");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
        // 0x21 is 1 January 1980 in DOS form (year 0, month 1, day 1), so the time of the run does
        // not enter the bytes.
        zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, 0x21, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
        char block[1 << 16];
        zip_int64_t got;
        while ((got = zip_source_read(buffer, block, sizeof block)) > 0)
            bytes.append(block, static_cast<std::size_t>(got));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open failed");
    for (const ZipMember& m : members) {
        // A folder entry takes no data, so the member's content and deflate flag are ignored.
        if (m.name.ends_with('/')) {
            zip_dir_add(zip, m.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* src = zip_source_buffer(zip, m.content.data(), m.content.size(), 0);
        zip_int64_t index = zip_file_add(zip, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(zip));
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

std::string zip_bytes(const std::vector<ZipMember>& members) {
    TempDir dir;
    write_zip(dir / "a.zip", members);
    return read_file(dir / "a.zip");
}

// Only the size fields change, not the data, checksum or compressed size. The walk reads none of
// the bytes written here, so patching during it is fine; an index past the last member changes
// nothing.
std::string with_declared_size(std::string zip, std::size_t index, std::uint32_t size) {
    each_member(zip, [&](std::size_t i, std::size_t central, std::size_t local) {
        if (i != index) return;
        std::memcpy(zip.data() + central + 24, &size, 4);
        std::memcpy(zip.data() + local + 22, &size, 4);
    });
    return zip;
}

std::string with_declared_sizes(std::string zip, std::uint32_t size) {
    each_member(zip, [&](std::size_t, std::size_t central, std::size_t local) {
        std::memcpy(zip.data() + central + 24, &size, 4);
        std::memcpy(zip.data() + local + 22, &size, 4);
    });
    return zip;
}

// Keeps the local header and data once and repeats the central record behind them. The directory
// still starts at the same place, so the end record's offset stays right and only its counts and
// size need changing.
std::string overlapping_zip(const std::string& content, bool deflate, int entries) {
    const std::string one = zip_bytes({{"f000.png", content, deflate}});
    const std::size_t end = one.rfind(std::string("PK\x05\x06", 4));
    const std::size_t central = u32(one, end + 16);
    const std::string record = one.substr(central, end - central);
    std::string out = one.substr(0, central);
    for (int i = 0; i < entries; ++i) {
        std::string copy = record;
        char name[9];
        std::snprintf(name, sizeof name, "f%03d", i);
        // Four characters replace four, so the stored name length still fits: for i = 7,
        // "f000.png" becomes "f007.png". Names stay distinct up to 1000 entries.
        copy.replace(46, 4, name, 4);
        out += copy;
    }
    std::string tail = one.substr(end);
    const auto count = static_cast<std::uint16_t>(entries);
    const auto size = static_cast<std::uint32_t>(record.size() * static_cast<std::size_t>(entries));
    // The entry count stands twice, for this disk and in total, followed by the directory size:
    // three 54-byte records make 162.
    std::memcpy(tail.data() + 8, &count, 2);
    std::memcpy(tail.data() + 10, &count, 2);
    std::memcpy(tail.data() + 12, &size, 4);
    return out + tail;
}

// Swaps byte for byte, so name lengths and offsets hold. Each header's own length field bounds its
// loop, and the name starts at 46 in the central record but at 30 in the local one.
std::string with_name_byte(std::string zip, char from, char to) {
    each_member(zip, [&](std::size_t, std::size_t central, std::size_t local) {
        for (std::size_t k = 0; k < u16(zip, central + 28); ++k)
            if (zip[central + 46 + k] == from) zip[central + 46 + k] = to;
        for (std::size_t k = 0; k < u16(zip, local + 26); ++k)
            if (zip[local + 30 + k] == from) zip[local + 30 + k] = to;
    });
    return zip;
}

}  // namespace velmar_test
