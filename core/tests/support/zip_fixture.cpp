#include "support/zip_fixture.hpp"

#include <zip.h>

#include <stdexcept>

namespace velmar_test {

std::string make_zip(const std::vector<ZipMember>& members, const std::string& shared_content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip buffer");
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip open");
    for (const auto& member : members) {
        const std::string& bytes = member.content.empty() ? shared_content : member.content;
        zip_source_t* content = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_int64_t index = zip_file_add(archive, member.name.c_str(), content, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip add");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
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

}  // namespace velmar_test
