#pragma once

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

}  // namespace velmar_test
